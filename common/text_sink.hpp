#pragma once
// A long text handed over in parts, in order: a file can be written while its text is being
// made, instead of the whole text being built in memory first.
#include <functional>
#include <string>
#include <string_view>

namespace nurvex::common {

// Receives the next part of a text.
using TextSink = std::function<void(std::string_view part)>;

// Makes a text by handing all of its parts to the sink, in order.
using TextSource = std::function<void(const TextSink& sink)>;

// All of the source's text in one string.
inline std::string whole_text(const TextSource& source) {
  std::string text;
  source([&text](std::string_view part) { text += part; });
  return text;
}

}  // namespace nurvex::common
