/*
 * Lets an HTTP download resume across attempts and process runs. Bytes go to the target's
 * ".download" file, and beside it a ".resume" record keeps the source, the validator and the
 * declared length taken from a 200 answer. examine keeps a partial file only when that record
 * matches; next_request then asks for the rest with a range and If-Range; judge classifies the
 * answer, open appends or truncates, write buffers, and finish or keep flushes and closes.
 * transfer_into_partial drives these calls in order and repeats the request when judge says to
 * start over; placed forgets the record.
 */
#include "install/partial_download.hpp"

#include <charconv>
#include <utility>

#include "platform/files.hpp"

namespace qw::install {
namespace fs = std::filesystem;

namespace {

// Writes reach the disk in pieces of this size at most: few system calls for
// a stream of small chunks, little lost when the process is killed.
constexpr std::size_t kWriteBuffer = std::size_t{64} * 1024;

// The transfer ends at the head when its body is not wanted; the caller looks
// at the answer, never at this text.
constexpr std::string_view kBodyNotWanted = "the answer does not continue the partial file";

// The record: three lines, each a key, a blank and a value, in this order;
// "-" for a length that the response did not declare. A record cut short by
// a kill lacks its last line feed and reads as none.
struct ResumeRecord {
  // source must equal the download's source, and the validator must be non-empty, for the partial
  // file to be kept.
  std::string source;
  std::string validator;
  std::optional<std::uint64_t> length;
};

// With text "source abc\nvalidator x\n" and key "source" it gives "abc" and leaves text at
// "validator x\n". A missing blank after the key, or a missing line feed, gives nothing and leaves
// text as it was.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
  if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') return std::nullopt;
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

// Each line is read only when the one before it was found, and any text after the length line
// rejects the whole record.
std::optional<ResumeRecord> parse_record(std::string_view text) {
  auto source = take_line(text, "source");
  auto validator = source ? take_line(text, "validator") : std::nullopt;
  auto length = validator ? take_line(text, "length") : std::nullopt;
  if (!length || !text.empty()) return std::nullopt;
  ResumeRecord record{std::string(*source), std::string(*validator), std::nullopt};
  if (*length != "-") {
    std::uint64_t value = 0;
    // The whole value must parse as a number: "12a" or an overflowing value rejects the record.
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
    record.length = value;
  }
  return record;
}

// Both source and validator are written on single lines, so a line break in either would corrupt
// the record.
bool fits_on_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

// "game.zip" becomes "game.zip.download".
fs::path partial_path_for(const fs::path& target) {
  fs::path partial = target;
  partial += ".download";
  return partial;
}

// "game.zip.download" becomes "game.zip.download.resume".
fs::path resume_record_path(const fs::path& partial) {
  fs::path record = partial;
  record += ".resume";
  return record;
}

// The record goes first, so a kill between the two removals never leaves a record without its
// partial file being checked again.
void discard_partial(const fs::path& partial) {
  platform::remove_leftover(resume_record_path(partial));
  platform::remove_leftover(partial);
}

void forget_resume(const fs::path& partial) { platform::remove_leftover(resume_record_path(partial)); }

// The record is dropped before the copy, so the copied bytes are never read as a resumable
// response.
Status copy_into_partial(const fs::path& local, const fs::path& partial) {
  forget_resume(partial);
  return platform::copy_file_into(local, partial, {});
}

PartialDownload::PartialDownload(fs::path partial, std::string source)
    : partial_(std::move(partial)), source_(std::move(source)) {}

// Dropping the object keeps what was written: the buffer is flushed and the file closed, errors
// ignored.
PartialDownload::~PartialDownload() { keep(); }

// Keeps the partial file only when the record parses, names the same source, has a validator, and
// the file is a regular file of more than zero bytes and no longer than the declared length; a
// record of length 1000 with a 1200-byte file is discarded. Otherwise both files are removed and
// the download starts from nothing.
PartialDownload PartialDownload::examine(fs::path partial, std::string source) {
  PartialDownload download(std::move(partial), std::move(source));
  const fs::path record_path = resume_record_path(download.partial_);
  const bool record_there = platform::something_exists_at_no_follow(record_path);
  const bool partial_there = platform::something_exists_at_no_follow(download.partial_);
  std::optional<ResumeRecord> record;
  if (record_there && platform::is_regular_file_no_follow(record_path)) {
    if (auto text = platform::read_file_bytes(record_path)) record = parse_record(*text);
  }
  std::optional<std::uintmax_t> size;
  if (partial_there && platform::is_regular_file_no_follow(download.partial_)) {
    size = platform::regular_file_size(download.partial_);
  }
  const bool resumable = record && record->source == download.source_ && !record->validator.empty() && size &&
                         *size > 0 && (!record->length || *size <= *record->length);
  if (!resumable) {
    if (record_there) platform::remove_leftover(record_path);
    if (partial_there) platform::remove_leftover(download.partial_);
    return download;
  }
  download.validator_ = record->validator;
  download.has_record_ = true;
  download.kept_ = *size;
  download.complete_length_ = record->length;
  return download;
}

// Clears the previous answer so a failure before any response leaves answer() empty; a range is
// asked for only when a validator is known.
platform::HttpGetOptions PartialDownload::next_request() {
  answer_.reset();
  platform::HttpGetOptions options;
  if (!validator_.empty()) {
    options.range_from = kept_;
    options.if_range = validator_;
  }
  return options;
}

// Without a validator every answer counts as the whole body, left to the caller's check. With one:
// 206 continues or starts over, 416 means nothing is left or starts over, 200 is a whole body sent
// in place of the range, and other statuses below 400 start over.
PartialDownload::Answer PartialDownload::judge(const platform::HttpStreamStart& start) {
  Answer answer = Answer::WholeBody;
  if (!validator_.empty()) {
    if (start.status == 206) {
      answer = continues_exactly(start) ? Answer::RestOfBody : Answer::StartOver;
    } else if (start.status == 416) {
      answer = says_already_whole(start) ? Answer::NothingLeft : Answer::StartOver;
    } else if (start.status >= 400) {
      // The caller's check refuses it. A server that refuses ranges would
      // refuse every resume, so the next attempt asks for the whole file.
      start_over();
    } else if (start.status != 200) {
      answer = Answer::StartOver;
    }
  }
  answer_ = answer;
  return answer;
}

// Bytes from exactly the partial file's size to the end of a file of the
// length known for it, declared consistently.
bool PartialDownload::continues_exactly(const platform::HttpStreamStart& start) const {
  // With kept_ 500 and length 1000, "bytes 500-999/1000" with a length of 500 continues; "bytes
  // 400-999/1000" does not, since the first byte must equal the partial file's size.
  if (!start.content_range || !start.content_range->range) return false;
  const platform::HttpByteRange range = *start.content_range->range;
  const std::optional<std::uint64_t> whole = start.content_range->complete_length;
  if (range.first != kept_) return false;
  if (whole && complete_length_ && *whole != *complete_length_) return false;
  if (whole && range.last + 1 != *whole) return false;
  return !start.content_length || *start.content_length == range.last - range.first + 1;
}

bool PartialDownload::says_already_whole(const platform::HttpStreamStart& start) const {
  if (!start.content_range || start.content_range->range || !start.content_range->complete_length) return false;
  const std::uint64_t whole = *start.content_range->complete_length;
  return whole == kept_ && (!complete_length_ || *complete_length_ == whole);
}

// Resets the byte count and the buffer for this response. RestOfBody appends after the kept bytes;
// every other answer truncates the file and starts it anew.
Status PartialDownload::open(const platform::HttpStreamStart& start) {
  written_ = 0;
  buffer_.clear();
  if (answer_ == Answer::RestOfBody) {
    auto appending = platform::FileHandle::open_for_appending(partial_);
    if (!appending) return std::move(appending).take_error();
    file_ = std::move(*appending);
    if (start.content_range->complete_length) complete_length_ = start.content_range->complete_length;
    return success();
  }
  // The old record goes before the file is emptied, so no record ever
  // describes bytes of another response.
  if (has_record_) forget_resume(partial_);
  has_record_ = false;
  validator_.clear();
  kept_ = 0;
  // A length is trusted only from a 200; other statuses reach here only without a validator and
  // leave it unknown.
  complete_length_ = start.status == 200 ? start.content_length : std::nullopt;
  auto created = platform::FileHandle::open_truncated(partial_);
  if (!created) return std::move(created).take_error();
  file_ = std::move(*created);
  if (start.status == 200) has_record_ = write_record(start);
  return success();
}

// Only a 200 names the whole file a later attempt may resume; without a
// validator it cannot tell a changed file, so there is no record.
bool PartialDownload::write_record(const platform::HttpStreamStart& start) const {
  // Returns whether a complete record now exists; a record that fails to write or close is removed
  // so no half record stays.
  const std::string validator = platform::if_range_validator(start);
  if (validator.empty() || !fits_on_a_line(validator) || !fits_on_a_line(source_)) return false;
  std::string text = "source " + source_ + "\nvalidator " + validator + "\nlength " +
                     (start.content_length ? std::to_string(*start.content_length) : std::string("-")) + "\n";
  const fs::path record = resume_record_path(partial_);
  auto file = platform::FileHandle::open_truncated(record);
  if (!file) return false;
  if (file->write_all(text) && file->close()) return true;
  platform::remove_leftover(record);
  return false;
}

// written_ counts every byte even while it sits in the buffer. With 60 KiB buffered and a 10 KiB
// chunk, the 60 KiB are written and the 10 KiB buffered; a chunk of 64 KiB or more is written
// straight after the flush.
Status PartialDownload::write(std::string_view chunk) {
  written_ += chunk.size();
  if (buffer_.size() + chunk.size() <= kWriteBuffer) {
    if (buffer_.capacity() < kWriteBuffer) buffer_.reserve(kWriteBuffer);
    buffer_.append(chunk);
    return success();
  }
  if (auto flushed = write_buffer(); !flushed) return flushed;
  if (chunk.size() >= kWriteBuffer) return file_.write_all(chunk);
  buffer_.append(chunk);
  return success();
}

Status PartialDownload::write_buffer() {
  if (buffer_.empty()) return success();
  Status written = file_.write_all(buffer_);
  buffer_.clear();
  return written;
}

// Both the flush and the close are attempted; when both fail, the flush's error is the one
// returned.
Status PartialDownload::finish() {
  Status flushed = write_buffer();
  Status closed = file_.is_open() ? file_.close() : success();
  file_ = platform::FileHandle();
  if (!flushed) return flushed;
  return closed;
}

// Does nothing when no file is open, so calling it after finish or twice is harmless.
void PartialDownload::keep() {
  if (!file_.is_open()) return;
  (void)write_buffer();
  (void)file_.close();
  file_ = platform::FileHandle();
}

// Clears the validator, so the next request asks for the whole file without a range.
void PartialDownload::start_over() {
  keep();
  discard_partial(partial_);
  has_record_ = false;
  validator_.clear();
  kept_ = 0;
  written_ = 0;
  complete_length_.reset();
  answer_.reset();
}

// Forgets the record once it is no longer needed, so a later examine does not treat the placed
// file's old partial as resumable.
void PartialDownload::placed() {
  if (has_record_) forget_resume(partial_);
  has_record_ = false;
}

Status transfer_into_partial(platform::HttpClient& client, PartialDownload& download,
                             const PartialTransferHooks& hooks) {
  platform::HttpStreamHandlers handlers;
  // Failing on_start stops the transfer before the body; the loop looks at answer() to tell this
  // from a real error.
  handlers.on_start = [&](const platform::HttpStreamStart& start) -> Status {
    const auto answer = download.judge(start);
    if (answer == PartialDownload::Answer::StartOver || answer == PartialDownload::Answer::NothingLeft) {
      return fail(std::string(kBodyNotWanted));
    }
    if (answer == PartialDownload::Answer::WholeBody) {
      if (auto accepted = hooks.check_whole_body(start); !accepted) return accepted;
    }
    return download.open(start);
  };
  handlers.on_chunk = [&](std::string_view chunk) -> Status {
    if (auto written = download.write(chunk); !written) return written;
    return hooks.after_chunk(download);
  };
  // start_over clears the validator, so the repeated request is always judged a whole body and can
  // never start over again: the loop makes at most two requests.
  for (;;) {
    const platform::HttpGetOptions options = download.next_request();
    auto status = client.get_streamed(download.source(), handlers, options);
    const auto answer = download.answer();
    if (answer == PartialDownload::Answer::StartOver) {
      download.start_over();
      continue;
    }
    // NothingLeft returns success with the partial file untouched, since it already holds every
    // byte.
    if (answer == PartialDownload::Answer::NothingLeft) return success();
    if (!status) {
      // A failed transfer keeps the bytes already written, so the next attempt can resume from
      // them.
      download.keep();
      return std::move(status).take_error();
    }
    // A successful status with no on_start means no body was ever opened.
    if (!download.opened()) return fail("the response ended before it started");
    return download.finish();
  }
}

}  // namespace qw::install
