#include "mcp/wire_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include "common/json.hpp"
#include "common/text.hpp"

namespace nurvex::mcp {

namespace {

using types::Json;

// The escape of a byte that JSON cannot hold as it is, nlohmann's way; nullptr for the others.
const char* escape_of(unsigned char byte, char (&spelled)[7]) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (byte >= 0x20) return nullptr;
  static constexpr char HEX[] = "0123456789abcdef";
  std::memcpy(spelled, "\\u00", 4);
  spelled[4] = HEX[byte >> 4];
  spelled[5] = HEX[byte & 0xF];
  spelled[6] = '\0';
  return spelled;
}

// Whether any of the 8 bytes at `bytes` may be one to escape (a quote, a backslash or a control
// character); false means none is. Eight bytes are looked at together.
bool may_need_escape(const char* bytes) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t quotes = word ^ (ONES * '"');
  const std::uint64_t backslashes = word ^ (ONES * '\\');
  // A byte below 0x20, or equal to zero after the XOR, leaves its high bit set here.
  const std::uint64_t found = ((word - ONES * 0x20) & ~word) | ((quotes - ONES) & ~quotes) |
                              ((backslashes - ONES) & ~backslashes);
  return (found & HIGHS) != 0;
}

// How much text a Writer to a stream holds before it hands it on.
constexpr std::size_t HELD = 1 << 20;

// Into a string, or through one that is handed to the stream whenever it holds a megabyte.
class Writer {
 public:
  Writer(std::string& out, int indent, std::ostream* stream = nullptr)
      : out_(out), indent_(indent), stream_(stream) {}

  // Hands what is held to the stream (when there is one).
  void flush() {
    if (stream_ == nullptr) return;
    stream_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

  void value(const Json& item, int depth) {
    switch (item.type()) {
      case Json::value_t::string: text(item.get_ref<const std::string&>()); break;
      case Json::value_t::object: object(item, depth); break;
      case Json::value_t::array: array(item, depth); break;
      default: scalar(item, depth); break;
    }
    if (stream_ != nullptr && out_.size() >= HELD) flush();
  }

 private:
  void text(const std::string& bytes) {
    if (!common::is_valid_utf8(bytes)) {
      // Replacing what is not UTF-8 is nlohmann's to do, its way.
      append(Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    }
    out_ += '"';
    const char* run = bytes.data();
    const char* const end = run + bytes.size();
    char spelled[7];
    for (const char* at = run; at != end;) {
      if (end - at >= 8 && !may_need_escape(at)) {
        at += 8;
        continue;
      }
      const char* escape = escape_of(static_cast<unsigned char>(*at), spelled);
      if (escape != nullptr) {
        append(std::string_view(run, static_cast<std::size_t>(at - run)));
        out_ += escape;
        run = at + 1;
      }
      ++at;
    }
    append(std::string_view(run, static_cast<std::size_t>(end - run)));
    out_ += '"';
  }

  // Adds bytes, handing the held text to the stream a megabyte at a time.
  void append(std::string_view bytes) {
    if (stream_ == nullptr) {
      out_.append(bytes);
      return;
    }
    while (!bytes.empty()) {
      const std::size_t room = out_.size() < HELD ? HELD - out_.size() : 0;
      out_.append(bytes.substr(0, room));
      bytes.remove_prefix(std::min(room, bytes.size()));
      if (out_.size() >= HELD) flush();
    }
  }

  // Numbers, booleans, null and binary values hold no text: nlohmann writes them, and a binary
  // value's lines are moved in to the depth it stands at.
  void scalar(const Json& item, int depth) {
    const std::string written = item.dump(indent_, ' ', false, Json::error_handler_t::replace);
    for (const char c : written) {
      if (c == '\n') {
        new_line(depth);
      } else {
        out_ += c;
      }
    }
  }

  void new_line(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
  }

  void object(const Json& item, int depth) {
    if (item.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto member = item.begin(); member != item.end(); ++member) {
      if (!first) out_ += ',';
      first = false;
      if (indent_ >= 0) new_line(depth + 1);
      text(member.key());
      out_ += indent_ >= 0 ? ": " : ":";
      value(member.value(), depth + 1);
    }
    if (indent_ >= 0) new_line(depth);
    out_ += '}';
  }

  void array(const Json& item, int depth) {
    if (item.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& element : item) {
      if (!first) out_ += ',';
      first = false;
      if (indent_ >= 0) new_line(depth + 1);
      value(element, depth + 1);
    }
    if (indent_ >= 0) new_line(depth);
    out_ += ']';
  }

  std::string& out_;
  int indent_;
  std::ostream* stream_;
};

}  // namespace

void write_wire_text(const Json& value, std::ostream& out) {
  std::string held;
  held.reserve(HELD * 2);
  Writer writer(held, -1, &out);
  writer.value(value, 0);
  writer.flush();
}

std::string wire_text(const Json& value, int indent) {
  std::string out;
  // Most of a large value is text: room for it up front spares copies of a growing string.
  out.reserve(common::json_text_size(value) + 64);
  Writer(out, indent).value(value, 0);
  return out;
}

}  // namespace nurvex::mcp
