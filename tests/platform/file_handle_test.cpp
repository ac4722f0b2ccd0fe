/*
 * Tests FileHandle as the owner of one descriptor. It checks that a large text crosses a small
 * pipe in full, and that move construction and move assignment pass ownership and close whatever
 * was replaced. It also checks that a socket taken with adopt_socket fails a write to a closed
 * peer with an error, so the process is not ended by a signal.
 */
#include "platform/file_handle.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace qw::platform {
namespace {

// F_GETFD fails on a descriptor that is not open, so this tells open from closed without changing
// anything.
bool is_open_descriptor(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

struct Pipe {
  FileHandle read_end;
  FileHandle write_end;
};

// Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
// value. O_CLOEXEC keeps both ends out of any child processes.
Pipe make_pipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {FileHandle(ends[0]), FileHandle(ends[1])};
}

std::string read_to_end(FileHandle& file) {
  std::string bytes;
  char buffer[1000];
  for (;;) {
    auto n = file.read_some(buffer);
    // Stops at end of file, when a read gives zero bytes, or at the first failed read.
    if (!n || *n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

TEST(FileHandle, EveryByteCrossesAPipeFarSmallerThanTheText) {
  Pipe pipe = make_pipe();
  // Shrinks the pipe buffer to 4096 bytes. The 300 KiB text then takes many partial writes, and
  // write_all must carry on through all of them.
  ASSERT_GT(::fcntl(pipe.write_end.descriptor(), F_SETPIPE_SZ, 4096), 0);
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) text += std::to_string(i) + ";";

  std::string received;
  // The reader runs alongside the writer. Without it, the writer would block for good once the
  // pipe filled.
  std::thread reader([&received, &pipe] { received = read_to_end(pipe.read_end); });
  Status written = pipe.write_end.write_all(text);
  // Closing the write end gives the reader its end of file, so the join can return.
  ASSERT_TRUE(pipe.write_end.close().ok());
  reader.join();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(FileHandle, AMovedFromHandleClosesNothingAndAnAssignedOneClosesWhatItHeld) {
  Pipe pipe = make_pipe();
  const int read_descriptor = pipe.read_end.descriptor();
  const int write_descriptor = pipe.write_end.descriptor();
  {
    FileHandle moved(std::move(pipe.read_end));
    EXPECT_FALSE(pipe.read_end.is_open());  // NOLINT(bugprone-use-after-move): the emptied state is what is checked
    { FileHandle emptied = std::move(moved); }
    EXPECT_FALSE(is_open_descriptor(read_descriptor));
    EXPECT_TRUE(is_open_descriptor(write_descriptor));
    // A duplicate of the write end, so the test can see the assignment close it while the original
    // stays open.
    FileHandle assigned(::dup(write_descriptor));
    const int dropped = assigned.descriptor();
    assigned = std::move(pipe.write_end);
    // Move assignment closed what assigned held before.
    EXPECT_FALSE(is_open_descriptor(dropped));
    EXPECT_TRUE(is_open_descriptor(write_descriptor));
    EXPECT_EQ(assigned.descriptor(), write_descriptor);
  }
  // Leaving the scope destroys assigned, which by then owns the original write descriptor.
  EXPECT_FALSE(is_open_descriptor(write_descriptor));
}

// The process would die of SIGPIPE if the handle wrote to the socket as to a file.
TEST(FileHandle, ASocketWhosePeerHasGoneFailsTheWriteWithTheSystemText) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  FileHandle peer(ends[1]);
  FileHandle adopted = FileHandle::adopt_socket(ends[0]);
  // The moved handle must keep the socket handling set up by adopt_socket.
  FileHandle connection = std::move(adopted);
  ASSERT_TRUE(peer.close().ok());

  Status written = connection.write_all("start\n");
  ASSERT_FALSE(written.ok());
  // EPIPE's text comes back as an error. The test process also survives the write, which is part
  // of the check.
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace qw::platform
