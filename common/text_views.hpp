#pragma once
// A list of text views that either holds its own list or shows a stretch of a list kept
// elsewhere (a table that lives at least as long). Summaries of a large store show stretches of
// one table-wide list: hundreds of thousands of small lists would each cost an allocation to
// make and to free.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace nurvex::common {

class TextViews {
 public:
  TextViews() = default;
  // Shows the stretch; the list it lies in must outlive every copy.
  static TextViews showing(std::span<const std::string_view> stretch) {
    TextViews views;
    views.shown_ = stretch;
    views.showing_ = true;
    return views;
  }

  // Add to a list of its own (a shown stretch is copied into it first).
  void reserve(std::size_t count) {
    own_list();
    own_.reserve(count);
  }
  void push_back(std::string_view text) {
    own_list();
    own_.push_back(text);
  }

  std::span<const std::string_view> items() const {
    return showing_ ? shown_ : std::span<const std::string_view>(own_);
  }
  const std::string_view* begin() const { return items().data(); }
  const std::string_view* end() const { return items().data() + items().size(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  std::string_view operator[](std::size_t index) const { return items()[index]; }

  friend bool operator==(const TextViews& a, const TextViews& b) {
    const auto x = a.items();
    const auto y = b.items();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  void own_list() {
    if (!showing_) return;
    own_.assign(shown_.begin(), shown_.end());
    shown_ = {};
    showing_ = false;
  }

  std::vector<std::string_view> own_;
  std::span<const std::string_view> shown_;
  bool showing_ = false;
};

}  // namespace nurvex::common
