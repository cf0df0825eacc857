// Replays inputs through a fuzz target's entry point, without libFuzzer, so
// that the committed corpus and every stored finding run as ordinary tests
// in the normal and sanitizer builds.
//
//   NAME_replay [--pending FILE] PATH...
//
// Each PATH is an input file or a directory of them (missing directories
// are empty: a target may have no findings yet). FILE lists findings whose
// fix is not merged yet, one "NAME/FILE" a line ('#' starts a comment);
// they are skipped and counted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::set<std::string> ReadPending(const char *path) {
  std::set<std::string> pending;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    line.erase(0, line.find_first_not_of(" \t"));
    if (!line.empty())
      pending.insert(line);
  }
  return pending;
}

// "NAME/FILE": the input's directory and file name, as PENDING names it.
std::string PendingKey(const fs::path &file) {
  return file.parent_path().filename().string() + "/" + file.filename().string();
}

}  // namespace

int main(int argc, char **argv) {
  std::set<std::string> pending;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pending") == 0 && i + 1 < argc) {
      pending = ReadPending(argv[++i]);
      continue;
    }
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      std::vector<fs::path> in_dir;
      for (const fs::directory_entry &e : fs::directory_iterator(p))
        if (e.is_regular_file())
          in_dir.push_back(e.path());
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else if (fs::exists(p)) {
      files.push_back(p);
    }
  }
  int replayed = 0, skipped = 0;
  for (const fs::path &file : files) {
    if (pending.count(PendingKey(file)) != 0) {
      printf("skipped (fix pending): %s\n", file.c_str());
      ++skipped;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const size_t size = bytes.size();
    printf("replaying %s (%zu bytes)\n", file.c_str(), size);
    fflush(stdout);
    // libFuzzer never passes a null pointer, not even for an empty input.
    bytes.push_back(0);
    LLVMFuzzerTestOneInput(bytes.data(), size);
    ++replayed;
  }
  printf("%d inputs replayed, %d skipped\n", replayed, skipped);
  return 0;
}
