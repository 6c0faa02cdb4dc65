// A map from text keys to T kept as one sorted vector: one allocation for all
// its members instead of a node per member, and lookups by binary search.
//
// It offers the part of std::map's interface the runtime and the handlers
// use, with the same meaning: keys unique, iteration in ascending byte order
// of the keys, lookups by anything a std::string_view can view, insertion of
// an existing key keeping the member already there (except operator[],
// insert_or_assign and assignment through an iterator).
//
// Unlike std::map, any insertion or erasure invalidates every iterator,
// pointer and reference into the map: never keep one across a change to the
// same map. The keys are reachable through mutable iterators; changing one
// breaks the order (a programmer error).
//
// Thread safety: none, like the standard containers.
#ifndef TWIN_FLAT_MAP_H_
#define TWIN_FLAT_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "twin/key.h"

namespace twin {

template <class T>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using storage = std::vector<value_type>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = typename storage::iterator;
  using const_iterator = typename storage::const_iterator;
  using reverse_iterator = typename storage::reverse_iterator;
  using const_reverse_iterator = typename storage::const_reverse_iterator;

  FlatMap() noexcept = default;
  FlatMap(const FlatMap&) = default;
  FlatMap(FlatMap&&) noexcept = default;
  FlatMap& operator=(const FlatMap&) = default;
  FlatMap& operator=(FlatMap&&) noexcept = default;

  // Of repeated keys, the first one given stays (as std::map does).
  FlatMap(std::initializer_list<value_type> members) : FlatMap(members.begin(), members.end()) {}
  template <class It>
  FlatMap(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                    typename std::iterator_traits<It>::iterator_category>) {
      items_.reserve(static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) items_.emplace_back(first->first, first->second);
    normalize();
  }
  // Takes members given in any order as the map's own storage. Of repeated
  // keys the last one stays, as assigning the members one by one would leave.
  // Costs one sort at most, where inserting them one by one out of order would
  // move the stored members once per insertion.
  // With keep_last false, the first of repeated keys stays instead.
  static FlatMap FromMembers(storage members, bool keep_last = true) {
    FlatMap m;
    m.items_ = std::move(members);
    m.normalize(keep_last);
    return m;
  }
  // Moves the members out in key order, leaving the map empty.
  storage TakeMembers() noexcept { return std::exchange(items_, storage()); }

  FlatMap& operator=(std::initializer_list<value_type> members) {
    *this = FlatMap(members);
    return *this;
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  reverse_iterator rbegin() noexcept { return items_.rbegin(); }
  reverse_iterator rend() noexcept { return items_.rend(); }
  const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return items_.rend(); }

  bool empty() const noexcept { return items_.empty(); }
  size_type size() const noexcept { return items_.size(); }
  size_type capacity() const noexcept { return items_.capacity(); }
  void reserve(size_type n) { items_.reserve(n); }
  void clear() noexcept { items_.clear(); }
  void swap(FlatMap& o) noexcept { items_.swap(o.items_); }

  // The first member whose key is not less than key, or end().
  iterator lower_bound(std::string_view key) { return begin() + offset(key); }
  const_iterator lower_bound(std::string_view key) const { return begin() + offset(key); }
  // The first member whose key is greater than key, or end().
  iterator upper_bound(std::string_view key) {
    iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }
  const_iterator upper_bound(std::string_view key) const {
    const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }

  // The member under key, or end().
  iterator find(std::string_view key) {
    iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  const_iterator find(std::string_view key) const {
    const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  // Throws std::out_of_range when key is absent.
  T& at(std::string_view key) {
    iterator it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  const T& at(std::string_view key) const {
    const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }

  // The member under key, inserted default-constructed when absent.
  template <class K>
  T& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  // Inserts T(args...) under key unless key is present; args are untouched then.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    std::string_view k(key);
    size_type i = offset(k);
    if (i < items_.size() && items_[i].first == k) return {begin() + i, false};
    return {place(i, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                  std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }

  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    std::string_view k(key);
    size_type i = offset(k);
    if (i < items_.size() && items_[i].first == k) {
      items_[i].second = std::forward<M>(value);
      return {begin() + i, false};
    }
    return {place(i, std::forward<K>(key), std::forward<M>(value)), true};
  }

  // Inserts the member unless its key is present.
  std::pair<iterator, bool> insert(value_type&& member) { return insertMember(std::move(member)); }
  std::pair<iterator, bool> insert(const value_type& member) { return insertMember(member); }
  template <class P>
  requires std::is_constructible_v<value_type, P&&> std::pair<iterator, bool> insert(P&& member) {
    return insertMember(value_type(std::forward<P>(member)));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> members) { insert(members.begin(), members.end()); }

  // Builds value_type(args...) and inserts it unless its key is present.
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insertMember(value_type(std::forward<Args>(args)...));
  }
  // As emplace; a hint at end() makes appending ascending keys one comparison.
  template <class... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args) {
    value_type member(std::forward<Args>(args)...);
    if (hint == cend() && (items_.empty() || items_.back().first < member.first)) {
      return place(items_.size(), std::move(member));
    }
    return insertMember(std::move(member)).first;
  }

  // Returns how many members went (0 or 1).
  size_type erase(std::string_view key) {
    const_iterator it = std::as_const(*this).find(key);
    if (it == cend()) return 0;
    items_.erase(it);
    return 1;
  }
  // Returns the member after the erased one.
  iterator erase(iterator pos) { return items_.erase(pos); }
  iterator erase(const_iterator pos) { return items_.erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }

  friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.items_ == b.items_; }

 private:
  size_type offset(std::string_view key) const {
    auto it = std::lower_bound(
        items_.begin(), items_.end(), key,
        [](const value_type& m, std::string_view k) { return Key::Order(m.first, k) < 0; });
    return static_cast<size_type>(it - items_.begin());
  }

  template <class M>
  std::pair<iterator, bool> insertMember(M&& member) {
    size_type i = offset(member.first);
    if (i < items_.size() && items_[i].first == member.first) return {begin() + i, false};
    return {place(i, std::forward<M>(member)), true};
  }

  // Constructs a member at index i. The member is built before the vector
  // moves, so arguments that refer into this map stay good. A full vector
  // grows by a quarter (at least two places), not by doubling: most maps are
  // records that gain a field or two after they were built, and their spare
  // room is never given back.
  template <class... Args>
  iterator place(size_type i, Args&&... args) {
    value_type member(std::forward<Args>(args)...);
    if (items_.size() == items_.capacity()) {
      size_type n = items_.size();
      items_.reserve(n + std::max<size_type>(2, n / 4));
    }
    return items_.insert(begin() + static_cast<difference_type>(i), std::move(member));
  }

  // Sorts by key, keeping the first (or the last) of repeated keys.
  void normalize(bool keep_last = false) {
    bool ascending = true;
    for (size_type i = 1; i < items_.size() && ascending; ++i) {
      ascending = items_[i - 1].first < items_[i].first;
    }
    if (ascending) return;
    auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (items_.size() <= kInsertionSortMax) {
      // Records are small. std::stable_sort allocates a buffer for every
      // call and moves members around; instead their places are ordered by
      // a stable insertion sort, then each member moves once to its own.
      const size_type n = items_.size();
      std::uint8_t order[kInsertionSortMax];
      for (size_type i = 0; i < n; ++i) {
        size_type j = i;
        for (; j > 0 && less(items_[i], items_[order[j - 1]]); --j) order[j] = order[j - 1];
        order[j] = static_cast<std::uint8_t>(i);
      }
      // Each cycle of the permutation with one member in hand.
      bool placed[kInsertionSortMax] = {};
      for (size_type i = 0; i < n; ++i) {
        if (placed[i] || order[i] == i) continue;
        value_type hand = std::move(items_[i]);
        size_type j = i;
        for (;;) {
          placed[j] = true;
          const size_type from = order[j];
          if (from == i) {
            items_[j] = std::move(hand);
            break;
          }
          items_[j] = std::move(items_[from]);
          j = from;
        }
      }
    } else {
      std::stable_sort(items_.begin(), items_.end(), less);
    }
    // Each run of one key collapses onto its first (or last) member.
    size_type out = 0;
    for (size_type i = 0; i < items_.size();) {
      size_type end = i + 1;
      while (end < items_.size() && items_[end].first == items_[i].first) ++end;
      size_type keep = keep_last ? end - 1 : i;
      if (out != keep) items_[out] = std::move(items_[keep]);
      ++out;
      i = end;
    }
    items_.erase(items_.begin() + static_cast<difference_type>(out), items_.end());
  }

  static constexpr size_type kInsertionSortMax = 32;

  storage items_;
};

}  // namespace twin

#endif  // TWIN_FLAT_MAP_H_
