// The reading workers and their engines (Tesseract, English model, LSTM).
#include "pictures/picture_reader.h"

#include <leptonica/allheaders.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/deadline.h"

namespace tavrin::server {

int DefaultReaders() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

struct TextEngine::Impl {
  tesseract::TessBaseAPI api;
};

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {}
TextEngine::~TextEngine() {
  if (impl_) impl_->api.End();
}

Result<std::unique_ptr<TextEngine>> TextEngine::open(const std::string& dataPath) {
  QuietPictureLibrary();
  std::unique_ptr<TextEngine> e(new TextEngine());
  auto& api = e->impl_->api;
  // The engine's own notes (resolution guesses and the like) go nowhere.
  api.SetVariable("debug_file", "/dev/null");
  if (api.Init(dataPath.empty() ? nullptr : dataPath.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0)
    return fail("can't start the text reader: its English model is missing");
  // A photo of a question or a sheet is one block of printed lines.
  api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  api.SetVariable("user_defined_dpi", "300");
  api.SetVariable("debug_file", "/dev/null");
  return e;
}

Result<PictureText> TextEngine::read(std::string_view bytes, std::chrono::milliseconds timeLimit,
                                     const PictureLimits& limits) {
  // The time limit covers the whole of a picture's work: decoding and
  // cleaning (each bounded in size, and checked after) and the reading,
  // which gets what is left.
  Deadline deadline = Deadline::in(timeLimit);
  auto tooSlow = [] {
    return std::unexpected(
        PictureError(PictureProblem::TooSlow, "reading the picture took too long"));
  };
  auto pix = DecodePicture(bytes, limits);
  if (!pix) return std::unexpected(pix.error());
  if (deadline.expired()) return tooSlow();
  PictureText out;
  auto clean = CleanForReading(pix->get(), &out.clean, limits);
  if (!clean) return std::unexpected(clean.error());
  pix->reset();
  if (deadline.expired()) return tooSlow();
  auto& api = impl_->api;
  api.SetImage(clean->get());
  tesseract::ETEXT_DESC monitor;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline.remaining().value_or(std::chrono::milliseconds(timeLimit)));
  // At least 1: the engine takes 0 as no limit at all.
  monitor.set_deadline_msecs(static_cast<int32_t>(std::max<int64_t>(1, left.count())));
  int rc = api.Recognize(&monitor);
  if (monitor.deadline_exceeded()) {
    api.Clear();
    return tooSlow();
  }
  if (rc != 0) {
    api.Clear();
    return std::unexpected(
        PictureError(PictureProblem::NotAPicture, "the picture has no text that can be read"));
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || out.lines.empty()) {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        std::string line(text ? text.get() : "");
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        out.lines.push_back({std::move(line), it->Confidence(tesseract::RIL_TEXTLINE)});
      }
      std::unique_ptr<char[]> sym(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (sym && std::string_view(sym.get()) == "+") {
        int l = 0, t = 0, r = 0, b = 0;
        if (it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b) &&
            PiecesAround(clean->get(), l, t, r, b) != 1)
          ++out.lines.back().oddPluses;
      }
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  std::erase_if(out.lines, [](const ReadLine& l) {
    return l.text.find_first_not_of(" \t") == std::string::npos;
  });
  api.Clear();
  return out;
}

struct PictureReader::Impl {
  struct Job {
    std::string bytes;
    std::promise<Result<PictureText>> done;
  };

  const ReaderOptions& opts;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  std::vector<std::thread> threads;
  int inFlight = 0;  // pictures taken and not yet read, queued or being read
  bool stopping = false;

  explicit Impl(const ReaderOptions& o) : opts(o) {}

  // Workers start with the first picture, so a service that never sees
  // one never loads the model.
  void startLocked() {
    if (!threads.empty()) return;
    for (int i = 0; i < std::max(1, opts.workers); ++i) threads.emplace_back([this] { work(); });
  }

  void work() {
    // Reading yields to the service's other work: a text question waiting
    // for a core gets it before a picture does. Threads the engine starts
    // inherit this.
    if (opts.niceness > 0)
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), opts.niceness);
    auto engine = TextEngine::open(opts.dataPath);
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Result<PictureText> r = engine ? (*engine)->read(job.bytes, opts.timeLimit, opts.limits)
                                     : std::unexpected(engine.error());
      {
        std::lock_guard lock(mu);
        --inFlight;
      }
      job.done.set_value(std::move(r));
    }
  }
};

PictureReader::PictureReader(ReaderOptions opts)
    : opts_(std::move(opts)), impl_(std::make_unique<Impl>(opts_)) {}

PictureReader::~PictureReader() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (auto& j : impl_->jobs)
      j.done.set_value(
          std::unexpected(PictureError(PictureProblem::Busy, "the service is stopping")));
    impl_->inFlight -= static_cast<int>(impl_->jobs.size());
    impl_->jobs.clear();
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

int PictureReader::pending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->inFlight;
}

Result<PictureText> PictureReader::read(std::string_view dataURL) {
  auto data = DecodeDataURL(dataURL, opts_.limits);
  if (!data) return std::unexpected(data.error());
  return readBytes(std::move(data->bytes));
}

Result<PictureText> PictureReader::readBytes(std::string bytes) {
  std::future<Result<PictureText>> result;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping)
      return std::unexpected(PictureError(PictureProblem::Busy, "the service is stopping"));
    impl_->startLocked();
    // One picture per worker is read; more wait, up to the queue's length.
    if (impl_->inFlight >= std::max(1, opts_.workers) + opts_.queue)
      return std::unexpected(
          PictureError(PictureProblem::Busy, "the service is reading too many pictures right now"));
    Impl::Job job{std::move(bytes), {}};
    result = job.done.get_future();
    impl_->jobs.push_back(std::move(job));
    ++impl_->inFlight;
  }
  impl_->cv.notify_one();
  return result.get();
}

}  // namespace tavrin::server
