// A download into the cache that goes on where an earlier attempt broke off,
// for both the package cache and the per-file cache.
//
// The bytes go to the partial file "<target>.download". Beside it the resume
// record "<target>.download.resume" keeps the address the bytes came from,
// the validator of the response that sent them (its strong ETag, else its
// Last-Modified) and the whole length that response declared. A later attempt,
// in the same run or the next, asks for the rest (Range from the partial
// file's size, If-Range with the validator) and appends the answer only when
// it is a 206 that continues exactly where the file ends and ends where the
// file does; a 200 replaces the file with its body, and any other answer (a
// 416 that does not say the file is already whole, another range, a changed
// length) makes it start over with a plain request; an error status fails
// the attempt as any other and leaves nothing to resume from, since a server
// may refuse every request for a range. A partial file without a record that
// fits is deleted, never resumed. Nothing here checks the bytes:
// the caller's digest check of the whole file stays the final word.
//
// Every name is fixed by the target's, so what a killed run leaves is found
// and cleaned or resumed by the next one. One thread at a time; the cache's
// callers hold the operation guard, so no two downloads share a name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_handle.hpp"
#include "platform/http_client.hpp"

namespace qw::install {

// "<target>.download"
std::filesystem::path partial_path_for(const std::filesystem::path& target);
// "<partial>.resume"
std::filesystem::path resume_record_path(const std::filesystem::path& partial);

// Deletes the partial file and its record; failures are ignored.
void discard_partial(const std::filesystem::path& partial);
// Deletes the record alone: the partial file stays to be looked at, and the
// next attempt deletes it and starts over.
void forget_resume(const std::filesystem::path& partial);

// A local source copied into the partial file at its own name (no record),
// so a copy cut short leaves nothing but the partial file. Fails with the
// system error text.
Status copy_into_partial(const std::filesystem::path& local, const std::filesystem::path& partial);

class PartialDownload {
 public:
  // What an earlier attempt left at `partial`: kept, to be resumed, when its
  // record names `source` and a validator and the file holds at least one
  // byte and no more than the recorded length; otherwise the partial file and
  // its record are deleted (failures ignored).
  static PartialDownload examine(std::filesystem::path partial, std::string source);

  PartialDownload(PartialDownload&&) noexcept = default;
  // No assignment: it would drop the buffered bytes of an open file.
  PartialDownload& operator=(PartialDownload&&) = delete;
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  // What arrived stays in the partial file, as keep() leaves it.
  ~PartialDownload();

  const std::string& source() const { return source_; }
  const std::filesystem::path& partial() const { return partial_; }

  // The request to send next: Range and If-Range while resuming, nothing
  // otherwise. Forgets the answer to the request before.
  platform::HttpGetOptions next_request();

  // How the final response's head answers that request.
  enum class Answer {
    // A body from the first byte, or a status the caller's check refuses
    // (the partial file then stays, but for a resume, whose partial file and
    // record are deleted: a server may refuse every request for a range).
    WholeBody,
    // The rest of the partial file, to append.
    RestOfBody,
    // The partial file already holds every byte (a 416 naming its size as the
    // whole length): nothing to receive; go on to the digest check.
    NothingLeft,
    // The answer does not continue the partial file: end this transfer
    // without reading its body, call start_over() and send the next request.
    StartOver,
  };
  Answer judge(const platform::HttpStreamStart& start);
  // The answer judge() gave to the last request, if its head arrived.
  std::optional<Answer> answer() const { return answer_; }

  // After WholeBody (once the caller accepted the status) or RestOfBody: the
  // partial file emptied, and the record replaced by this response's, or
  // opened to append. Fails with the system error text.
  Status open(const platform::HttpStreamStart& start);
  bool opened() const { return file_.is_open(); }

  // The chunk, in order, written through a buffer of its own. Fails with the
  // system error text.
  Status write(std::string_view chunk);
  // At the end of the body: the buffer written, the file closed. Fails with
  // the system error text.
  Status finish();
  // After a failed transfer: what arrived is written and the file closed
  // (failures ignored: the file then holds less, still a prefix), so a later
  // attempt can resume from it.
  void keep();
  // The partial file and its record deleted; the next request asks for the
  // whole body.
  void start_over();
  // The partial file took its target's name: its record, if it has one, goes.
  void placed();

  // The bytes the partial file holds: kept from before and received since.
  std::uint64_t received() const { return kept_ + written_; }
  // The whole file's length once a response declared it (or the record did).
  std::optional<std::uint64_t> complete_length() const { return complete_length_; }

 private:
  PartialDownload(std::filesystem::path partial, std::string source);
  bool continues_exactly(const platform::HttpStreamStart& start) const;
  bool says_already_whole(const platform::HttpStreamStart& start) const;
  bool write_record(const platform::HttpStreamStart& start) const;
  Status write_buffer();

  std::filesystem::path partial_;
  std::string source_;
  std::string validator_;  // empty: not resuming
  bool has_record_ = false;
  std::uint64_t kept_ = 0;
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> complete_length_;
  std::optional<Answer> answer_;
  platform::FileHandle file_;
  std::string buffer_;
};

// The blocking road's transfer: `download`'s requests sent with `client`
// until the body is in the partial file, resumed where it can be and started
// over once when the answer does not continue it. `check_whole_body` judges a
// whole body's head before the partial file is touched (the caller's status
// check); `after_chunk` runs after every chunk written. Failures: the
// client's, the handlers' or the system's text; the part received stays.
struct PartialTransferHooks {
  std::function<Status(const platform::HttpStreamStart&)> check_whole_body;
  std::function<Status(const PartialDownload&)> after_chunk;
};
Status transfer_into_partial(platform::HttpClient& client, PartialDownload& download,
                             const PartialTransferHooks& hooks);

}  // namespace qw::install
