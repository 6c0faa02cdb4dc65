// A list kept as its JSON text, for Compacted values.
//
// The text and everything in the header are written once, when the list is
// made; the tree is read from the text at most once, on the first list(),
// from whichever thread asks first. Holds are counted atomically, like a
// shared_ptr's, and header and text share one allocation.
#ifndef TWIN_PLATFORM_COMPACT_LIST_H_
#define TWIN_PLATFORM_COMPACT_LIST_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "twin/value.h"

namespace twin {

class CompactList {
 public:
  // A new list holding text, with one hold (for a CompactRef to adopt).
  // may_name_url: some text or key in it begins with "http".
  // html_bytes: it holds < > or &.
  static const CompactList* Make(std::string_view text, bool may_name_url, bool html_bytes);

  CompactList(const CompactList&) = delete;
  CompactList& operator=(const CompactList&) = delete;

  std::string_view text() const { return {chars(), size_}; }
  bool may_name_url() const { return may_name_url_; }
  bool html_bytes() const { return html_bytes_; }

  // The tree, read from the text on the first call.
  const ListRef& list() const;
  // The tree when some list() has read it, else null.
  const List* read() const {
    return ready_.load(std::memory_order_acquire) ? list_.get() : nullptr;
  }
  // A tree of its own, read from the text now, shared with nothing.
  Value ReadFresh() const;

 private:
  friend class CompactRef;
  friend class ValueTeardown;
  CompactList(std::uint32_t size, bool may_name_url, bool html_bytes) noexcept
      : size_(size), may_name_url_(may_name_url), html_bytes_(html_bytes) {}
  ~CompactList() = default;
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  void Hold() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Whether one hold is all there is.
  bool sole() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }
  void Drop() const noexcept;

  mutable std::atomic<std::uint32_t> refs_{1};
  const std::uint32_t size_;
  const bool may_name_url_;
  const bool html_bytes_;
  mutable std::atomic<bool> ready_{false};
  mutable std::once_flag once_;
  mutable ListRef list_;
  // The text's bytes follow the object.
};

}  // namespace twin

#endif  // TWIN_PLATFORM_COMPACT_LIST_H_
