/*
 * Queues heap copies of scanned access units in order, deleting those still queued at destruction.
 */
#include "aunit.h"

#include "quarn_logging.h"

namespace quarnkit {

AUStream::~AUStream() {
  for (AUnit *au : buf)
    delete au;
}

void AUStream::Append(const AUnit &rec) {
  if (buf.size() >= BUF_SIZE)
    quarn_error_exit1("INTERNAL ERROR: AU buffer overflow");
  buf.push_back(new AUnit(rec));
}

// Ownership of the unit passes to the caller; null means the queue is empty.
AUnit *AUStream::Next() {
  if (buf.empty())
    return nullptr;
  AUnit *au = buf.front();
  buf.pop_front();
  return au;
}

void AUStream::DropLast() {
  if (buf.empty())
    quarn_error_exit1("INTERNAL ERROR: droplast empty AU buffer");
  delete buf.back();
  buf.pop_back();
}

}  // namespace quarnkit
