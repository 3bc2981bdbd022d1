// Reading the text on pictures, off the request threads. A small, fixed set
// of workers each keeps one text-recognition engine for its whole life
// (setting one up costs about a tenth of a second); requests queue for them
// in a bounded line and are refused as busy when it is full, and each
// picture has a time limit. The caller waits for its own picture only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pictures/picture.h"

namespace tavrin::server {

struct ReadLine {
  std::string text;      // one printed line, as read
  float confidence = 0;  // the engine's, 0 to 100
  // "+" signs that are not one piece of ink on the picture: the reader has
  // no ÷ and reads it as +, but a ÷ has its two dots beside the bar.
  int oddPluses = 0;
};

struct PictureText {
  std::vector<ReadLine> lines;  // top to bottom, empty lines left out
  CleanInfo clean;
};

// Half the cores, at least one: pictures never take every core from text
// questions.
int DefaultReaders();

struct ReaderOptions {
  int workers = DefaultReaders();               // engines, one per worker thread
  int queue = 4;                                // pictures waiting beyond those being read
  std::chrono::milliseconds timeLimit{20'000};  // per picture, decoding to reading
  std::string dataPath;                         // trained data folder; empty for the system's
  int niceness = 10;  // the workers' scheduling niceness (0: as the service)
  PictureLimits limits;
};

// One recognition engine, for one thread at a time.
class TextEngine {
 public:
  static Result<std::unique_ptr<TextEngine>> open(const std::string& dataPath);
  ~TextEngine();
  // Decodes, cleans and reads a picture's bytes, all within the time limit.
  Result<PictureText> read(std::string_view bytes, std::chrono::milliseconds timeLimit,
                           const PictureLimits& limits = {});

 private:
  TextEngine();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PictureReader {
 public:
  explicit PictureReader(ReaderOptions opts = {});
  ~PictureReader();  // waits for the pictures being read, refuses the rest
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  // Unpacks the data address on the calling thread and reads the picture
  // on a worker; blocks until it is read. Errors carry a PictureProblem,
  // except a failure of the engine itself.
  Result<PictureText> read(std::string_view dataURL);
  Result<PictureText> readBytes(std::string bytes);

  const ReaderOptions& options() const { return opts_; }
  // Pictures taken and not yet read (queued or being read).
  int pending() const;

 private:
  struct Impl;
  ReaderOptions opts_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::server
