#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>


namespace {

// What a terminal shows on the last line after `output`: carriage return,
// backspace, erase to end of line and printable text, as a terminal does.
std::string VisibleLine(const std::string &output) {
  std::string line;
  size_t column = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      line.clear();
      column = 0;
    } else if (c == '\b') {
      column = column > 0 ? column - 1 : 0;
    } else if (c == '\033' && output.compare(i, 3, "\033[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  // Trailing blanks are invisible.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

std::string Captured(FILE *file) {
  std::string text(static_cast<size_t>(ftell(file)), '\0');
  rewind(file);
  text.resize(fread(&text[0], 1, text.size(), file));
  return text;
}

ProgressFigures Figures(long done, long total) {
  ProgressFigures f;
  f.done = done;
  f.total = total;
  f.bit_rate = 1150000;
  f.bytes = 12345;
  return f;
}

TEST(ProgressFormat, ShowsShareTimeLeftSpeedRateAndSize) {
  EXPECT_EQ(FormatProgress(Figures(25, 100), 5.0),
            "25/100 frames (25%)  0:05  ETA 0:15  5.0 fps  1150 kbit/s  12 KB");
  // Without a known length there is no share and no time left.
  EXPECT_EQ(FormatProgress(Figures(25, 0), 5.0), "25 frames  0:05  5.0 fps  1150 kbit/s  12 KB");
  ProgressFigures mux;
  mux.unit = nullptr;
  mux.speed_in_bytes = true;
  mux.bytes = 20000000;
  mux.note = "segment 2";
  EXPECT_EQ(FormatProgress(mux, 4.0), "20.0 MB  0:04  5.0 MB/s  segment 2");
  EXPECT_EQ(FormatProgress(mux, 3725.0), "20.0 MB  1:02:05  0.0 MB/s  segment 2");
}

// A redraw shorter than the line before it leaves none of the old text,
// whether the rest of the line is erased (terminal) or blanked.
TEST(ProgressDisplay, ShorterRedrawLeavesNoStaleText) {
  for (bool terminal : {true, false}) {
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressDisplay display(out, true, terminal, 0.0);
    display.Update(Figures(1, 3000), 1.0);
    display.Update(Figures(3000, 3000), 2.0);
    const std::string final_text = FormatProgress(Figures(3000, 3000), 2.0);
    EXPECT_EQ(VisibleLine(Captured(out)), final_text) << "terminal " << terminal;
    EXPECT_EQ(final_text.find("ETA"), std::string::npos);
    fclose(out);
  }
}

TEST(ProgressDisplay, ClearEmptiesTheLineAndFinishEndsIt) {
  for (bool terminal : {true, false}) {
    FILE *out = tmpfile();
    ProgressDisplay display(out, true, terminal, 0.0);
    display.Update(Figures(5, 10), 1.0);
    display.Clear();
    EXPECT_EQ(VisibleLine(Captured(out)), "") << "terminal " << terminal;
    display.Finish(Figures(10, 10), 2.0);
    const std::string text = Captured(out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    fclose(out);
  }
}

TEST(ProgressDisplay, DisabledWritesNothing) {
  FILE *out = tmpfile();
  ProgressDisplay display(out, false, false, 0.0);
  display.Update(Figures(5, 10), 1.0, true);
  display.Finish(Figures(10, 10), 2.0);
  EXPECT_EQ(ftell(out), 0);
  fclose(out);
}

}  // namespace
