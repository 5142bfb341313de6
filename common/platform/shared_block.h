#pragma once
// Named shared-memory block: the file <runtime dir>/<name>, sized with ftruncate and mapped
// shared. One process writes (create), others map it read-only (openReadOnly).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/platform/status.h"

namespace qoks::platform {

// A block name is non-empty, at most 200 bytes, and only letters, digits and '_'.
bool isValidBlockName(std::string_view name);

class SharedBlock {
 public:
  enum class Existing {
    replace,  // remove a block left behind (e.g. by a crashed writer) and start a fresh one
    reuse,    // keep the existing file so that readers' views of it stay valid
  };

  // Writer side: a read-write block of `size` bytes (zero-filled when new). Fails with
  // invalidArgument for a bad name or a zero size, else with the system's ioError.
  static Result<std::unique_ptr<SharedBlock>> create(const std::string& name, std::size_t size,
                                                     Existing existing);
  // Reader side: maps the first `size` bytes read-only. The file's size is checked before
  // mapping, so a block smaller than `size` fails (invalidArgument) instead of raising a bus
  // error. notFound when no block of that name exists; ioError for any other system refusal.
  static Result<std::unique_ptr<SharedBlock>> openReadOnly(const std::string& name,
                                                           std::size_t size);
  // Reader side without a view: copies the first `size` bytes of block `name` into `buffer`
  // with the file's own reads. A block that shrinks meanwhile (its writer, or anyone who may
  // write it, truncates it) is a failure, never a bus error as a read through a view would be.
  // Fails as openReadOnly does, and with invalidArgument when fewer than `size` bytes could be
  // read.
  [[nodiscard]] static Status readCopy(const std::string& name, void* buffer, std::size_t size);
  // Removes the block's file (mapped views stay valid until unmapped). notFound when there is
  // no such block.
  [[nodiscard]] static Status remove(const std::string& name);

  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Whether the block's name still names the file this view maps and the file still holds the
  // whole view: a reader that keeps a view from request to request asks this before reading
  // through it again (a writer that removed the block and made it anew has a new file).
  bool stillCurrent() const;

  const std::string& name() const { return name_; }
  std::size_t size() const { return size_; }
  // Null for a read-only block.
  void* data() { return writable_ ? data_ : nullptr; }
  const void* data() const { return data_; }

 private:
  // The file a view maps: its device and inode.
  struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  SharedBlock(std::string name, void* data, std::size_t size, bool writable, FileId file)
      : name_(std::move(name)), data_(data), size_(size), writable_(writable), file_(file) {}
  std::string name_;
  void* data_;
  std::size_t size_;
  bool writable_;
  FileId file_;
};

}  // namespace qoks::platform
