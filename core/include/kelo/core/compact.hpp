#pragma once
// Small stand-ins for std::optional and std::vector members of records kept
// by the hundred thousand: the same reading and assigning API in fewer bytes.
// Each is a plain value (deep copy, value equality).

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core {

namespace detail {
// The pool's strings: handle h is in segment bit_width(h) - 1, which holds
// 2^s strings from handle 2^s on. Segments never move or go away.
extern std::array<std::atomic<std::string*>, 32> interned_segments;

inline std::string& interned_string(std::uint32_t handle) {
  const int segment = std::bit_width(handle) - 1;
  return interned_segments[segment].load(std::memory_order_acquire)[handle - (std::uint32_t{1} << segment)];
}
}  // namespace detail

// An optional string from a small set of distinct values (application
// names): a 4-byte handle into a process-wide pool. Pooled strings are never
// freed, so a handle, and a reference read through it, stays valid for the
// life of the process. Interning and reading are safe from any thread.
class InternedString {
 public:
  using value_type = std::string;

  InternedString() = default;
  InternedString(std::nullopt_t) {}
  InternedString(std::string_view text) : handle_(intern(text)) {}
  InternedString(const std::string& text) : InternedString(std::string_view(text)) {}
  InternedString(const char* text) : InternedString(std::string_view(text)) {}
  InternedString(const std::optional<std::string>& text);

  bool has_value() const { return handle_ != 0; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return lookup(handle_); }
  const std::string* operator->() const { return &lookup(handle_); }
  const std::string& value() const;
  std::string value_or(std::string_view fallback) const {
    return has_value() ? **this : std::string(fallback);
  }
  void reset() { handle_ = 0; }
  operator std::optional<std::string>() const {
    return has_value() ? std::optional<std::string>(**this) : std::nullopt;
  }

  // One handle per distinct string, so equal handles are equal strings.
  bool operator==(const InternedString&) const = default;
  bool operator==(std::nullopt_t) const { return !has_value(); }
  bool operator==(std::string_view text) const { return has_value() && **this == text; }
  bool operator==(const std::string& text) const { return *this == std::string_view(text); }
  bool operator==(const char* text) const { return *this == std::string_view(text); }
  bool operator==(const std::optional<std::string>& text) const {
    return text ? *this == std::string_view(*text) : !has_value();
  }

  // Bytes the pool holds for all distinct strings so far.
  static std::size_t pool_bytes();

 private:
  static std::uint32_t intern(std::string_view text);
  static const std::string& lookup(std::uint32_t handle) { return detail::interned_string(handle); }

  std::uint32_t handle_ = 0;  // 0: none
};

// An optional value kept on the heap: one pointer wide while empty, for
// members that most records leave empty.
template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(const T& value) : value_(std::make_unique<T>(value)) {}
  Boxed(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}
  Boxed(const Boxed& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other ? std::make_unique<T>(*other) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  T value_or(const T& fallback) const { return value_ ? *value_ : fallback; }
  void reset() { value_.reset(); }
  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  bool operator==(const Boxed& other) const {
    return has_value() == other.has_value() && (!has_value() || *value_ == *other);
  }
  bool operator==(std::nullopt_t) const { return !has_value(); }
  bool operator==(const T& value) const { return has_value() && *value_ == value; }
  bool operator==(const std::optional<T>& value) const { return value ? *this == *value : !has_value(); }

 private:
  std::unique_ptr<T> value_;
};

// A vector kept on the heap: one pointer wide while empty. Reads as a
// const std::vector<T>& wherever one is expected.
template <class T>
class BoxedVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  BoxedVector() = default;
  BoxedVector(const std::vector<T>& items) { assign(std::vector<T>(items)); }
  BoxedVector(std::vector<T>&& items) { assign(std::move(items)); }
  BoxedVector(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  BoxedVector(const BoxedVector& other) : BoxedVector(other.get()) {}
  BoxedVector(BoxedVector&&) noexcept = default;
  BoxedVector& operator=(const BoxedVector& other) {
    if (this != &other) assign(std::vector<T>(other.get()));
    return *this;
  }
  BoxedVector& operator=(BoxedVector&&) noexcept = default;

  const std::vector<T>& get() const { return items_ ? *items_ : empty_vector(); }
  operator const std::vector<T>&() const { return get(); }

  bool empty() const { return !items_ || items_->empty(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  const T* data() const { return begin(); }
  T& operator[](std::size_t i) { return (*items_)[i]; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  void push_back(T item) { make().push_back(std::move(item)); }
  void clear() { items_.reset(); }

  bool operator==(const BoxedVector& other) const { return get() == other.get(); }
  bool operator==(const std::vector<T>& other) const { return get() == other; }

 private:
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> none;
    return none;
  }
  std::vector<T>& make() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }
  void assign(std::vector<T>&& items) {
    if (items.empty()) items_.reset();
    else items_ = std::make_unique<std::vector<T>>(std::move(items));
  }

  std::unique_ptr<std::vector<T>> items_;  // none while empty
};

// An optional 64-bit integer (an id, a time) in 8 bytes: the lowest value,
// which no id or time takes, stands for none and cannot be held.
class OptionalInt64 {
 public:
  using value_type = std::int64_t;
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

  constexpr OptionalInt64() = default;
  constexpr OptionalInt64(std::nullopt_t) {}
  constexpr OptionalInt64(std::int64_t value) : value_(value) {}
  constexpr OptionalInt64(const std::optional<std::int64_t>& value) : value_(value.value_or(kNone)) {}

  constexpr bool has_value() const { return value_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr std::int64_t operator*() const { return value_; }
  std::int64_t value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr std::int64_t value_or(std::int64_t fallback) const { return has_value() ? value_ : fallback; }
  constexpr void reset() { value_ = kNone; }
  constexpr operator std::optional<std::int64_t>() const {
    return has_value() ? std::optional<std::int64_t>(value_) : std::nullopt;
  }

  constexpr bool operator==(const OptionalInt64&) const = default;
  constexpr bool operator==(std::nullopt_t) const { return !has_value(); }
  constexpr bool operator==(std::int64_t value) const { return has_value() && value_ == value; }
  constexpr bool operator==(const std::optional<std::int64_t>& value) const {
    return *this == OptionalInt64(value);
  }

 private:
  std::int64_t value_ = kNone;
};

}  // namespace kelo::core
