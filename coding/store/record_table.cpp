#include "coding/store/record_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "coding/models/chunk_key.hpp"
#include "coding/store/file_skeleton.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/record_values.hpp"
#include "common/binary_layout.hpp"
#include "common/errors.hpp"
#include "common/file_ranges.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/json_items.hpp"
#include "common/log.hpp"
#include "common/mapped_file.hpp"
#include "common/mirror_file.hpp"
#include "common/mirror_ranges.hpp"
#include "common/parallel_for.hpp"
#include "common/parallel_text.hpp"
#include "common/python.hpp"
#include "common/text_edits.hpp"

namespace nurvex::coding::store {

namespace {

// The mirror body:
//   u64 record count, u64 chunk count, u64 keyword count, u64 term place count, u64 dictionary
//     size, u64 dictionary slot count (a power of two, or 0)
//   records of 96 bytes: u64 text begin, u64 text end, then texts (u64 offset, u64 size each):
//     file_path, path_key (or why it cannot be read), content_hash, id; then u32 flags
//     (1: the path key can be read), u32 chunk count, u32 chunks kind, u32 first chunk
//   chunks of 200 bytes: texts name, summary, content, type, vector_key, hash_id, key; u32 first
//     keyword, u32 keyword count, f64 start line, f64 end line, u32 flags (1: an object,
//     2: analysed), u32 term count, u64 first term place, texts lower-cased name, summary, type
//   keywords: one text each
//   the dictionary: one text each (a term's number is its position), then its slots (u32 each,
//     the term's number + 1, placed by FNV-1a of it) and zeros up to a multiple of 8
//   term places: 8 bytes each (chunk_terms.hpp)
//   the texts, one after another: first the records' four and the chunks' vector_key, hash_id
//     and key, then the others (readers go by the offsets alone)
constexpr std::size_t HEAD = 48;
constexpr std::size_t RECORD_SIZE = 96;
constexpr std::size_t CHUNK_SIZE = 200;
constexpr std::size_t TEXT_SIZE = 16;
constexpr std::uint32_t OBJECT = 1;
constexpr std::uint32_t ANALYSED = 2;
static_assert(sizeof(TermPlaces) == 8);

// The journal image (RecordTable::write_journal_image):
//   "NVXJIMG1", u32 format version, u32 zero, u64 the journal's number, u64 the journal position
//     it holds the records up to, u64 slot count, u64 image record count, u64 where the body
//     starts (8-byte aligned)
//   slots: i64 each, the table's records in order: k >= 0 the record k of the file (without its
//     journal), -(j + 1) the image's record j
//   the texts of the image's records (one-line JSON), one after another
//   zeros up to the body: a mirror body (above) whose record ranges lie in this file
constexpr char IMAGE_MAGIC[8] = {'N', 'V', 'X', 'J', 'I', 'M', 'G', '1'};
constexpr std::uint32_t IMAGE_VERSION = 1;
constexpr std::size_t IMAGE_HEAD = 8 + 4 + 4 + 5 * 8;

const common::Logger logger("records");

// A record of a large file (LARGE_FILE_CHUNKS) is written to its file in parts of about
// TEXT_PART_BYTES.
constexpr std::size_t TEXT_PART_BYTES = 1 << 20;

// A summary with the texts it needs kept beside it (those not found in the record as they are).
struct OwnedSummary {
  RecordSummary summary;
  std::deque<std::string> texts;
  std::shared_ptr<const Json> record;  // the record the other views point into

  std::string_view keep(std::string text) {
    texts.push_back(std::move(text));
    return texts.back();
  }
};

std::string_view text_member(const Json& object, std::string_view key) {
  const Json* value = common::find_key(object, key);
  const std::string* text = value ? value->get_ptr<const std::string*>() : nullptr;
  return text ? std::string_view(*text) : std::string_view();
}

// The summary of one stored chunk (views into it); a key it does not hold as it is goes to
// `texts`.
ChunkSummary summarize_chunk(const Json& chunk, std::deque<std::string>& texts) {
  ChunkSummary c;
  c.object = chunk.is_object();
  if (c.object) {
    c.fields = read_chunk_fields(chunk);
    c.hash_id = text_member(chunk, "hash_id");
    std::string key = models::chunk_key(chunk);
    const Json* raw = common::find_key(chunk, "hash_id");
    if (raw && raw->is_string() && key == raw->get_ref<const std::string&>()) {
      c.key = raw->get_ref<const std::string&>();
    } else {
      texts.push_back(std::move(key));
      c.key = texts.back();
    }
  }
  return c;
}

std::shared_ptr<const RecordSummary> summarize(std::shared_ptr<const Json> record) {
  auto owned = std::make_shared<OwnedSummary>();
  owned->record = std::move(record);
  const Json& r = *owned->record;
  RecordSummary& s = owned->summary;
  s.file_path = text_member(r, "file_path");
  try {
    s.path_key = owned->keep(detail::record_path_key(r));
  } catch (const std::exception& error) {
    s.path_key_ok = false;
    s.path_key_error = owned->keep(error.what());
  }
  s.content_hash = text_member(r, "content_hash");
  s.id = text_member(r, "id");
  const Json* chunks = common::find_key(r, "chunks");
  if (chunks != nullptr && !chunks->is_null()) s.chunks_kind = chunks->is_array() ? 1 : 2;
  if (s.chunks_kind == 1) {
    s.chunks.reserve(chunks->size());
    for (const Json& chunk : *chunks) s.chunks.push_back(summarize_chunk(chunk, owned->texts));
  }
  return std::shared_ptr<const RecordSummary>(owned, &owned->summary);
}

// One record of a mirror being written: its summary and where its text lies in the file.
struct MirrorRecord {
  const RecordSummary* summary;
  std::uint64_t text_begin;
  std::uint64_t text_end;
};

// The analyses of the chunks a mirror holds, numbered by one dictionary: those the summaries
// hold already, numbered by the dictionary `known` (whose terms come first here, in their
// numbers) or renumbered from the dictionary they were read with, and those made here, on
// several threads.
class MirrorTerms {
 public:
  MirrorTerms(const std::vector<MirrorRecord>& records,
              const std::vector<std::string_view>& known) {
    std::vector<const ChunkSummary*> unanalysed;
    std::vector<std::pair<const ChunkSummary*, const RecordSummary*>> renumbered;
    for (const MirrorRecord& r : records) {
      const RecordSummary& s = *r.summary;
      const bool known_numbers =
          s.dictionary_terms.data() == known.data() && s.dictionary_terms.size() == known.size();
      for (const ChunkSummary& c : s.chunks) {
        if (!c.object) continue;
        // An analysis whose numbers its dictionary lacks (a damaged mirror) is made again.
        const bool numbered = std::all_of(c.terms.begin(), c.terms.end(), [&](const TermPlaces& t) {
          return t.term < s.dictionary_terms.size();
        });
        if (!c.analysed || !numbered) {
          unanalysed.push_back(&c);
        } else if (!known_numbers) {
          renumbered.emplace_back(&c, &s);
        }
      }
    }
    std::vector<ChunkTerms> made(unanalysed.size());
    common::parallel_for(unanalysed.size(), 64, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        made[i] = analyse_chunk_terms(unanalysed[i]->fields.source);
    });
    terms_ = known;
    numbers_.reserve(known.size());
    for (TermId n = 0; n < known.size(); ++n) numbers_.emplace(known[n], n);
    const auto number = [this](std::string_view term) {
      const auto [it, fresh] = numbers_.try_emplace(term, static_cast<TermId>(terms_.size()));
      if (fresh) terms_.push_back(term);
      return it->second;
    };
    const auto add = [this](const ChunkSummary* c, std::vector<TermPlaces> places,
                            std::array<std::string_view, 3> lower) {
      std::sort(places.begin(), places.end(),
                [](const TermPlaces& a, const TermPlaces& b) { return a.term < b.term; });
      made_of_.emplace(c, places_.size());
      places_.push_back(std::move(places));
      lowers_.push_back(lower);
    };
    for (std::size_t i = 0; i < made.size(); ++i) {
      std::vector<TermPlaces> places;
      places.reserve(made[i].terms.size());
      for (const auto& [term, at] : made[i].terms)
        places.push_back(TermPlaces{number(term), at, {0, 0, 0}});
      add(unanalysed[i], std::move(places), {made[i].name, made[i].summary, made[i].type});
    }
    for (const auto& [c, s] : renumbered) {
      std::vector<TermPlaces> places;
      places.reserve(c->terms.size());
      for (const TermPlaces& t : c->terms)
        places.push_back(TermPlaces{number(s->dictionary_terms[t.term]), t.places, {0, 0, 0}});
      add(c, std::move(places), {c->lower_name, c->lower_summary, c->lower_type});
    }
    made_ = std::move(made);
  }

  const std::vector<std::string_view>& dictionary() const { return terms_; }
  // The chunk's term places and lower-cased texts.
  std::span<const TermPlaces> places(const ChunkSummary& c) const {
    const auto it = made_of_.find(&c);
    if (it != made_of_.end()) return places_[it->second];
    return c.analysed ? c.terms : std::span<const TermPlaces>();
  }
  std::array<std::string_view, 3> lower(const ChunkSummary& c) const {
    const auto it = made_of_.find(&c);
    if (it != made_of_.end()) return lowers_[it->second];
    if (c.analysed) return {c.lower_name, c.lower_summary, c.lower_type};
    return {};
  }

 private:
  std::vector<ChunkTerms> made_;  // what the lower-cased texts of chunks analysed here lie in
  std::vector<std::vector<TermPlaces>> places_;
  std::vector<std::array<std::string_view, 3>> lowers_;
  std::unordered_map<const ChunkSummary*, std::size_t> made_of_;
  std::vector<std::string_view> terms_;
  std::unordered_map<std::string_view, TermId> numbers_;
};

void write_body(const std::vector<MirrorRecord>& records,
                const std::vector<std::string_view>& known_terms, const common::TextSink& sink) {
  namespace binary = common::binary;
  const MirrorTerms analyses(records, known_terms);
  const std::vector<std::string_view>& dictionary = analyses.dictionary();
  const std::vector<std::uint32_t> slots =
      binary::name_slots(dictionary.size(), [&](std::size_t i) { return dictionary[i]; });
  std::uint64_t chunk_count = 0;
  std::uint64_t keyword_count = 0;
  std::uint64_t place_count = 0;
  std::uint64_t near_size = 0;  // of the texts read to open the store (below)
  for (const MirrorRecord& r : records) {
    const RecordSummary& s = *r.summary;
    chunk_count += s.chunks.size();
    near_size += s.file_path.size() + (s.path_key_ok ? s.path_key : s.path_key_error).size() +
                 s.content_hash.size() + s.id.size();
    for (const ChunkSummary& c : s.chunks) {
      keyword_count += c.fields.source.keywords.size();
      place_count += analyses.places(c).size();
      near_size += c.fields.vector_key.size() + c.hash_id.size() + c.key.size();
    }
  }
  const std::uint64_t tables_end = HEAD + RECORD_SIZE * records.size() + CHUNK_SIZE * chunk_count +
                                   TEXT_SIZE * (keyword_count + dictionary.size()) +
                                   4 * slots.size();
  const std::uint64_t places_at = binary::padded(tables_end);
  const std::uint64_t texts_at = places_at + sizeof(TermPlaces) * place_count;
  // The texts that opening the store reads of every record and chunk (paths, hashes, keys) lie
  // together before the others, so that a run that only compares them reads a few pages of the
  // mirror, not every page of the chunks' contents.
  std::uint64_t near_offset = texts_at;
  std::uint64_t far_offset = texts_at + near_size;
  std::vector<std::string_view> near_texts;
  std::vector<std::string_view> texts;
  const auto text = [&](std::string& out, std::string_view value) {
    binary::put(out, far_offset);
    binary::put(out, static_cast<std::uint64_t>(value.size()));
    far_offset += value.size();
    texts.push_back(value);
  };
  const auto near_text = [&](std::string& out, std::string_view value) {
    binary::put(out, near_offset);
    binary::put(out, static_cast<std::uint64_t>(value.size()));
    near_offset += value.size();
    near_texts.push_back(value);
  };

  std::string part;
  binary::put(part, static_cast<std::uint64_t>(records.size()));
  binary::put(part, chunk_count);
  binary::put(part, keyword_count);
  binary::put(part, place_count);
  binary::put(part, static_cast<std::uint64_t>(dictionary.size()));
  binary::put(part, static_cast<std::uint64_t>(slots.size()));
  std::uint32_t first_chunk = 0;
  for (const MirrorRecord& r : records) {
    const RecordSummary& s = *r.summary;
    binary::put(part, r.text_begin);
    binary::put(part, r.text_end);
    near_text(part, s.file_path);
    near_text(part, s.path_key_ok ? s.path_key : s.path_key_error);
    near_text(part, s.content_hash);
    near_text(part, s.id);
    binary::put(part, static_cast<std::uint32_t>(s.path_key_ok ? 1 : 0));
    binary::put(part, static_cast<std::uint32_t>(s.chunks.size()));
    binary::put(part, static_cast<std::uint32_t>(s.chunks_kind));
    binary::put(part, first_chunk);
    first_chunk += static_cast<std::uint32_t>(s.chunks.size());
  }
  sink(part);
  part.clear();
  std::uint32_t first_keyword = 0;
  std::uint64_t first_place = 0;
  for (const MirrorRecord& r : records) {
    for (const ChunkSummary& c : r.summary->chunks) {
      const ChunkSource& source = c.fields.source;
      for (const std::string_view value : {source.name, source.summary, source.content, source.type})
        text(part, value);
      for (const std::string_view value : {c.fields.vector_key, c.hash_id, c.key})
        near_text(part, value);
      const std::span<const TermPlaces> places = analyses.places(c);
      binary::put(part, first_keyword);
      binary::put(part, static_cast<std::uint32_t>(source.keywords.size()));
      binary::put(part, c.fields.start_line);
      binary::put(part, c.fields.end_line);
      binary::put(part, (c.object ? OBJECT : 0u) | (c.object ? ANALYSED : 0u));
      binary::put(part, static_cast<std::uint32_t>(places.size()));
      binary::put(part, first_place);
      for (const std::string_view lower : analyses.lower(c)) text(part, lower);
      first_keyword += static_cast<std::uint32_t>(source.keywords.size());
      first_place += places.size();
      if (part.size() >= (1u << 20)) sink(part), part.clear();
    }
  }
  for (const MirrorRecord& r : records) {
    for (const ChunkSummary& c : r.summary->chunks) {
      for (const std::string_view keyword : c.fields.source.keywords) text(part, keyword);
      if (part.size() >= (1u << 20)) sink(part), part.clear();
    }
  }
  for (const std::string_view term : dictionary) {
    text(part, term);
    if (part.size() >= (1u << 20)) sink(part), part.clear();
  }
  part.append(reinterpret_cast<const char*>(slots.data()), 4 * slots.size());
  part.append(places_at - tables_end, '\0');
  sink(part);
  part.clear();
  for (const MirrorRecord& r : records) {
    for (const ChunkSummary& c : r.summary->chunks) {
      const std::span<const TermPlaces> places = analyses.places(c);
      part.append(reinterpret_cast<const char*>(places.data()), sizeof(TermPlaces) * places.size());
      if (part.size() >= (1u << 20)) sink(part), part.clear();
    }
  }
  for (const std::vector<std::string_view>* group : {&near_texts, &texts}) {
    for (const std::string_view value : *group) {
      part.append(value);
      if (part.size() >= (1u << 20)) sink(part), part.clear();
    }
  }
  sink(part);
}

}  // namespace

// The mirror body as read: checked once for bounds, its summaries made once. It is the
// dictionary of the analyses it holds.
class RecordTable::Base : public TermDictionary {
 public:
  static std::shared_ptr<const Base> empty() {
    static const auto none = std::shared_ptr<const Base>(new Base());
    return none;
  }

  // nullptr when the body is not well formed or the file cannot be opened as that version.
  static std::shared_ptr<const Base> read(std::shared_ptr<const common::MappedFile> owner,
                                          std::string_view body, const std::filesystem::path& file,
                                          const FileIdentity& identity, bool canonical) {
    auto base = std::shared_ptr<Base>(new Base());
    base->owner_ = std::move(owner);
    base->body_ = body;
    base->identity_ = identity;
    base->canonical_ = canonical;
    base->file_ = std::make_unique<common::FileRanges>(file, identity);
    base->path_ = file;
    if (!base->file_->usable() || !base->summarize() || !base->ranges_in_place()) {
      return nullptr;
    }
    return base;
  }

  std::size_t count() const { return summaries_.size(); }
  const RecordSummary& summary(std::size_t i) const { return summaries_[i]; }
  std::pair<std::uint64_t, std::uint64_t> text(std::size_t i) const { return texts_[i]; }
  std::shared_ptr<const Json> record(std::size_t i) const {
    std::string text = file_->read(texts_[i].first, texts_[i].second);
    // A mirror's range that does not hold a record: the file's own, found by splitting it.
    if (!is_record_text(text)) text = text_in_file(i);
    try {
      return std::make_shared<const Json>(common::parse_json(text));
    } catch (const Error& error) {
      throw CorruptFileError("cannot read record " + std::to_string(i + 1) + " of " +
                             path_.string() + ": " + error.what());
    }
  }
  // Appends the record's text as it lies in the file; MirrorMismatchError when the mirror's
  // range does not hold a record.
  void append_text(std::string& out, std::size_t i) const {
    const std::size_t start = out.size();
    file_->append(out, texts_[i].first, texts_[i].second);
    if (!is_record_text(std::string_view(out).substr(start))) {
      throw common::MirrorMismatchError("the mirror of " + path_.string() +
                                        " names text that is not record " + std::to_string(i + 1));
    }
  }
  // Whether a record's text in the file is what our writer makes of it.
  bool canonical() const { return canonical_; }
  void release_pages() const {
    if (owner_) owner_->release_pages();
  }

  std::optional<TermId> find(std::string_view term) const override {
    const std::int64_t n = common::binary::find_name(slots_table_, slot_count_, term,
                                                     [this](std::size_t i) { return terms_[i]; });
    if (n < 0) return std::nullopt;
    return static_cast<TermId>(n);
  }
  // The terms by number.
  const std::vector<std::string_view>& terms() const { return terms_; }

 private:
  Base() = default;

  // Reads the body's tables into summaries; false when anything lies out of bounds.
  bool summarize() {
    if (body_.size() < HEAD) return false;
    const char* at = body_.data();
    const auto records = common::binary::get<std::uint64_t>(at);
    const auto chunks = common::binary::get<std::uint64_t>(at + 8);
    const auto keywords = common::binary::get<std::uint64_t>(at + 16);
    const auto places = common::binary::get<std::uint64_t>(at + 24);
    const auto dictionary = common::binary::get<std::uint64_t>(at + 32);
    slot_count_ = common::binary::get<std::uint64_t>(at + 40);
    const std::uint64_t limit = body_.size();
    if (records > limit / RECORD_SIZE || chunks > limit / CHUNK_SIZE ||
        keywords > limit / TEXT_SIZE || places > limit / sizeof(TermPlaces) ||
        dictionary > limit / TEXT_SIZE ||
        slot_count_ != common::binary::slot_count_for(dictionary)) {
      return false;
    }
    const std::uint64_t chunks_at = HEAD + RECORD_SIZE * records;
    const std::uint64_t keywords_at = chunks_at + CHUNK_SIZE * chunks;
    const std::uint64_t dictionary_at = keywords_at + TEXT_SIZE * keywords;
    const std::uint64_t slots_at = dictionary_at + TEXT_SIZE * dictionary;
    const std::uint64_t places_at = common::binary::padded(slots_at + 4 * slot_count_);
    if (places_at + sizeof(TermPlaces) * places > limit) return false;
    if (reinterpret_cast<std::uintptr_t>(at + places_at) % alignof(TermPlaces) != 0) return false;
    slots_table_ = at + slots_at;
    const auto* term_places = reinterpret_cast<const TermPlaces*>(at + places_at);
    // A text of the body, or nullopt when it does not lie inside it.
    const auto text_at = [&](const char* field) -> std::optional<std::string_view> {
      const auto offset = common::binary::get<std::uint64_t>(field);
      const auto size = common::binary::get<std::uint64_t>(field + 8);
      if (offset > limit || size > limit - offset) return std::nullopt;
      return body_.substr(offset, size);
    };
    // Every chunk's keywords as stretches of one list: no list of its own per chunk. Its memory
    // is first touched by the threads that fill it, not cleared on this one.
    keywords_.reset(static_cast<std::string_view*>(::operator new(keywords * sizeof(std::string_view))));
    if (!common::parallel_all(keywords, 4096, [&](std::uint64_t k) {
          const std::optional<std::string_view> keyword = text_at(at + keywords_at + TEXT_SIZE * k);
          new (keywords_.get() + k) std::string_view(keyword.value_or(std::string_view()));
          return keyword.has_value();
        })) {
      return false;
    }
    summaries_.resize(records);
    texts_.resize(records);
    // Record i's summary; false when anything of it lies out of bounds.
    const auto summarize_record = [&](std::uint64_t i) {
      bool ok = true;
      const auto text = [&](const char* field) {
        const std::optional<std::string_view> found = text_at(field);
        ok = ok && found.has_value();
        return found.value_or(std::string_view());
      };
      const char* r = at + HEAD + RECORD_SIZE * i;
      RecordSummary& s = summaries_[i];
      texts_[i] = {common::binary::get<std::uint64_t>(r),
                   common::binary::get<std::uint64_t>(r + 8)};
      s.file_path = text(r + 16);
      const std::string_view path = text(r + 32);
      s.content_hash = text(r + 48);
      s.id = text(r + 64);
      s.path_key_ok = (common::binary::get<std::uint32_t>(r + 80) & 1) != 0;
      (s.path_key_ok ? s.path_key : s.path_key_error) = path;
      const auto chunk_count = common::binary::get<std::uint32_t>(r + 84);
      s.chunks_kind = static_cast<int>(common::binary::get<std::uint32_t>(r + 88));
      const auto first_chunk = common::binary::get<std::uint32_t>(r + 92);
      if (static_cast<std::uint64_t>(first_chunk) + chunk_count > chunks) return false;
      s.chunks.resize(chunk_count);
      for (std::uint32_t j = 0; j < chunk_count && ok; ++j) {
        const char* c = at + chunks_at + CHUNK_SIZE * (first_chunk + j);
        ChunkSummary& chunk = s.chunks[j];
        ChunkSource& source = chunk.fields.source;
        source.name = text(c);
        source.summary = text(c + 16);
        source.content = text(c + 32);
        source.type = text(c + 48);
        chunk.fields.vector_key = text(c + 64);
        chunk.hash_id = text(c + 80);
        chunk.key = text(c + 96);
        const auto first_keyword = common::binary::get<std::uint32_t>(c + 112);
        const auto keyword_count = common::binary::get<std::uint32_t>(c + 116);
        if (static_cast<std::uint64_t>(first_keyword) + keyword_count > keywords) return false;
        chunk.fields.start_line = common::binary::get<double>(c + 120);
        chunk.fields.end_line = common::binary::get<double>(c + 128);
        const auto flags = common::binary::get<std::uint32_t>(c + 136);
        chunk.object = (flags & OBJECT) != 0;
        chunk.analysed = (flags & ANALYSED) != 0;
        const auto term_count = common::binary::get<std::uint32_t>(c + 140);
        const auto first_term = common::binary::get<std::uint64_t>(c + 144);
        if (first_term > places || term_count > places - first_term) return false;
        // Term numbers are not checked here (that would read every term of the store to open
        // it): searches only compare them, and MirrorTerms checks them before it looks them up.
        chunk.terms = std::span<const TermPlaces>(term_places + first_term, term_count);
        chunk.lower_name = text(c + 152);
        chunk.lower_summary = text(c + 168);
        chunk.lower_type = text(c + 184);
        source.keywords = common::TextViews::showing(
            std::span<const std::string_view>(keywords_.get() + first_keyword, keyword_count));
      }
      return ok && texts_[i].first <= texts_[i].second &&
             texts_[i].second <= static_cast<std::uint64_t>(identity_.size);
    };
    // On several threads: a large store holds hundreds of thousands of chunks.
    bool ok = common::parallel_all(records, 64, summarize_record);
    terms_.reserve(dictionary);
    for (std::uint64_t n = 0; n < dictionary && ok; ++n) {
      const std::optional<std::string_view> term = text_at(at + dictionary_at + TEXT_SIZE * n);
      ok = term.has_value();
      terms_.push_back(term.value_or(std::string_view()));
    }
    for (RecordSummary& s : summaries_) {
      s.dictionary = this;
      s.dictionary_terms = terms_;
    }
    for (std::uint64_t slot = 0; slot < slot_count_ && ok; ++slot) {
      if (common::binary::get<std::uint32_t>(slots_table_ + 4 * slot) > dictionary) return false;
    }
    return ok;
  }

  // Whether the records' ranges lie where our writer puts them (else at least in order, apart).
  bool ranges_in_place() const {
    const auto range_of = [this](std::size_t i) {
      return common::TextRange{texts_[i].first, texts_[i].second};
    };
    const auto size = static_cast<std::uint64_t>(identity_.size);
    return canonical_ ? common::ranges_tile(texts_.size(), range_of, size,
                                            common::item_layout(false, common::JsonStyle::Indented))
                      : common::ranges_in_order(texts_.size(), range_of, size);
  }

  static bool is_record_text(std::string_view text) {
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
  }

  // The text of record i as the file itself splits into records (read whole once).
  std::string text_in_file(std::size_t i) const {
    std::call_once(split_once_, [this] {
      const std::string text = file_->read(0, static_cast<std::uint64_t>(identity_.size));
      if (auto split = common::split_json_items(text, common::JsonStyle::Indented);
          split && !split->object) {
        for (const common::JsonItem& item : split->items)
          file_items_.push_back({item.value, item.end});
      }
    });
    if (i >= file_items_.size() || file_items_.size() != texts_.size()) {
      throw CorruptFileError("cannot read record " + std::to_string(i + 1) + " of " +
                             path_.string() + ": its mirror does not match it");
    }
    return file_->read(file_items_[i].begin, file_items_[i].end);
  }

  std::shared_ptr<const common::MappedFile> owner_;
  std::string_view body_;
  FileIdentity identity_;
  std::filesystem::path path_;
  bool canonical_ = true;
  std::unique_ptr<common::FileRanges> file_;
  mutable std::once_flag split_once_;
  mutable std::vector<common::TextRange> file_items_;
  std::vector<RecordSummary> summaries_;
  // Of every chunk, in order (string views: nothing to destroy one by one).
  struct FreeViews {
    void operator()(std::string_view* views) const { ::operator delete(views); }
  };
  std::unique_ptr<std::string_view, FreeViews> keywords_;
  std::vector<std::string_view> terms_;
  const char* slots_table_ = nullptr;
  std::uint64_t slot_count_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> texts_;
};

// A record changed in part, kept as the record it was made from and the changes made on it
// since. Shared by copies of the table and never changed once a slot holds it.
struct RecordTable::Pending {
  struct Step {
    Change change;
    // Keys of its inserted chunks that they do not hold as they are (summaries view them).
    std::deque<std::string> texts;
    bool emptied = false;  // its inserted chunks are left out (nulls in their place)
  };
  // The record it was made from: one held, or the record `index` of a base (the file's or the
  // journal image's); and that record's summary, whose views later summaries share.
  std::shared_ptr<const Json> record;
  std::shared_ptr<const Base> base;
  std::size_t index = 0;
  std::shared_ptr<const RecordSummary> root;
  std::vector<std::shared_ptr<Step>> steps;
  // The sizes of the text members that edits were made on (nullopt: not an ASCII text) as the
  // steps leave them: what tells whether the next edits fit without making the record.
  std::vector<std::pair<std::string, std::optional<std::size_t>>> text_sizes;
  // Once a step replaced chunks: of each chunk as the steps leave them, the step that put it
  // there (k + 1 for steps[k]) or 0 for a chunk of the record it was made from.
  std::vector<std::uint32_t> chunk_steps;

  // Notes the chunks the last step put in place of others; a step none of whose chunks are
  // left keeps only their count (the record made replaces them all the same), so that a record
  // edited again and again holds its chunks once, not once per edit.
  void splice_chunks(std::size_t count_before) {
    const detail::RecordDelta::ChunkSplice& splice = *steps.back()->change.delta->chunks;
    if (chunk_steps.empty()) chunk_steps.assign(count_before, 0);
    const auto first = chunk_steps.begin() + static_cast<std::ptrdiff_t>(splice.at);
    chunk_steps.erase(first, first + static_cast<std::ptrdiff_t>(splice.removed));
    chunk_steps.insert(chunk_steps.begin() + static_cast<std::ptrdiff_t>(splice.at),
                       splice.inserted.size(), static_cast<std::uint32_t>(steps.size()));
    std::vector<bool> left(steps.size() + 1, false);
    for (const std::uint32_t step : chunk_steps) left[step] = true;
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
      const Change& change = steps[k]->change;
      if (left[k + 1] || steps[k]->emptied || change.kind != Change::Delta ||
          !change.delta->chunks || change.delta->chunks->inserted.empty()) {
        continue;
      }
      auto emptied = std::make_shared<detail::RecordDelta>(*change.delta);
      emptied->chunks->inserted = Json(Json::array_t(change.delta->chunks->inserted.size()));
      auto step = std::make_shared<Step>();
      step->change = change;
      step->change.delta = std::move(emptied);
      step->emptied = true;
      steps[k] = std::move(step);
    }
  }

  Json made() const {
    Json made;
    if (record) {
      made = *record;
    } else {
      std::shared_ptr<const Json> read = base->record(index);
      // Read here and held by no one else: taken, not copied.
      made = read.use_count() == 1 ? std::move(const_cast<Json&>(*read)) : *read;
    }
    for (const auto& step : steps) make_change(made, step->change);
    return made;
  }
};

namespace {

// A summary made of an earlier one and a change: its views lie in what `owner` keeps.
struct SplicedSummary {
  RecordSummary summary;
  std::string content_hash;
  std::string id;
  std::shared_ptr<const void> owner;
};

// The size of a value that edits can change (an ASCII text), or nullopt (also for none).
std::optional<std::size_t> editable_size(const Json* value) {
  const std::string* text = value ? value->get_ptr<const std::string*>() : nullptr;
  if (!text || !common::is_ascii(*text)) return std::nullopt;
  return text->size();
}

std::optional<std::size_t> editable_size(const Json& record, std::string_view name) {
  return editable_size(common::find_key(record, name));
}

}  // namespace

RecordTable::RecordTable() : base_(Base::empty()) {}

RecordTable::RecordTable(std::shared_ptr<const Base> base) : base_(std::move(base)) {
  slots_.resize(base_->count());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].base = static_cast<std::int64_t>(i);
    // The summary lives in the base, which the slot's owner keeps.
    slots_[i].summary = std::shared_ptr<const RecordSummary>(base_, &base_->summary(i));
    if (!slots_[i].summary->path_key_ok) ++unreadable_paths_;
  }
}

std::shared_ptr<RecordTable> RecordTable::from_mirror(const std::filesystem::path& file,
                                                      const FileIdentity& identity) {
  std::optional<common::Mirror> mirror =
      common::open_mirror(file, identity, common::MirrorKind::Records, MIRROR_VERSION);
  if (!mirror) return nullptr;
  auto base = Base::read(mirror->file, mirror->body, file, identity,
                         (mirror->flags & common::MIRROR_CANONICAL) != 0);
  if (!base) return nullptr;
  return std::shared_ptr<RecordTable>(new RecordTable(std::move(base)));
}

std::shared_ptr<RecordTable> RecordTable::from_file(const std::filesystem::path& file,
                                                    const FileIdentity& identity) {
  const std::shared_ptr<const common::MappedFile> mapped = common::MappedFile::open(file);
  if (!mapped) throw IoError("cannot read " + file.string() + ": it is gone");
  if (mapped->identity() != identity)
    throw IoError("cannot read " + file.string() + ": it changed");
  const std::string_view text = mapped->bytes();

  // The records one by one (on several threads) when the text splits into them; anything odd
  // is parsed whole, which tells what is wrong with it exactly.
  std::vector<std::shared_ptr<const Json>> records;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::optional<common::JsonItems> split =
      common::split_json_items(text, common::JsonStyle::Indented);
  bool whole = !split || split->object;
  if (!whole) {
    const auto& items = split->items;
    records.resize(items.size());
    std::vector<std::uint8_t> bad(items.size(), 0);
    common::parallel_for(items.size(), 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        try {
          Json record =
              common::parse_json(text.substr(items[i].value, items[i].end - items[i].value));
          // One level deeper in the file than alone.
          if (!record.is_object() || common::json_deeper_than(record, common::MAX_JSON_DEPTH - 1)) {
            bad[i] = 1;
          } else {
            records[i] = std::make_shared<const Json>(std::move(record));
          }
        } catch (const Error&) {
          bad[i] = 1;
        }
      }
    });
    whole = std::find(bad.begin(), bad.end(), 1) != bad.end();
    for (const auto& item : items) ranges.emplace_back(item.value, item.end);
  }
  if (whole) {
    Json value = common::parse_json(text);
    if (const char* fault = detail::records_fault(value))
      throw CorruptFileError(file.string() + " " + fault);
    records.clear();
    ranges.assign(value.size(), {0, 0});
    for (Json& record : value) records.push_back(std::make_shared<const Json>(std::move(record)));
  }

  std::vector<std::shared_ptr<const RecordSummary>> summaries(records.size());
  common::parallel_for(records.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) summaries[i] = summarize(records[i]);
  });
  std::vector<MirrorRecord> mirrored;
  mirrored.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    mirrored.push_back({summaries[i].get(), ranges[i].first, ranges[i].second});
  }
  // Whether the text is what our writer makes is not known: the first write formats every
  // record afresh. Without any range (parsed whole) the records cannot be read one by one.
  if (!whole) {
    common::write_mirror(file, identity, common::MirrorKind::Records, MIRROR_VERSION, 0,
                         [&](const common::TextSink& sink) { write_body(mirrored, {}, sink); });
    if (auto table = from_mirror(file, identity)) return table;
  }
  // No mirror: the table holds the records themselves.
  auto table = std::make_shared<RecordTable>();
  table->slots_.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    table->slots_.push_back(slot_of(records[i], summaries[i]));
    if (!summaries[i]->path_key_ok) ++table->unreadable_paths_;
  }
  return table;
}

std::shared_ptr<RecordTable> RecordTable::of(Json records) {
  auto table = std::make_shared<RecordTable>();
  for (Json& record : records) {
    table->slots_.push_back(slot_of(held_form(std::move(record))));
    if (!table->slots_.back().summary->path_key_ok) ++table->unreadable_paths_;
  }
  return table;
}

std::shared_ptr<RecordTable> RecordTable::copy() const {
  auto copied = std::shared_ptr<RecordTable>(new RecordTable());
  copied->base_ = base_;
  copied->image_ = image_;
  copied->slots_ = slots_;
  copied->changes_ = changes_;
  copied->unreadable_paths_ = unreadable_paths_;
  copied->made_kept_ = made_kept_;
  {
    std::lock_guard guard(index_mutex_);
    copied->path_index_ = std::move(path_index_);
  }
  std::lock_guard guard(list_mutex_);
  // The kept list goes with the copy when only this table holds it: the copy is the one that
  // changes.
  if (list_ && list_.use_count() == 1) copied->list_ = std::move(list_);
  return copied;
}

void RecordTable::release_pages() const { base_->release_pages(); }

std::vector<const TermDictionary*> RecordTable::dictionaries() const {
  std::vector<const TermDictionary*> all = {base_.get()};
  if (image_) all.push_back(image_.get());
  return all;
}

std::string RecordTable::path_key(std::size_t index) const {
  const RecordSummary& s = summary(index);
  if (!s.path_key_ok) throw CorruptFileError(std::string(s.path_key_error));
  return std::string(s.path_key);
}

std::ptrdiff_t RecordTable::find(std::string_view key) const {
  if (unreadable_paths_ == 0) {
    std::lock_guard guard(index_mutex_);
    if (!path_index_) {
      auto index = std::make_unique<PathIndex>();
      index->reserve(slots_.size());
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        index->try_emplace(slots_[i].summary->path_key, i);
      }
      path_index_ = std::move(index);
    }
    const auto found = path_index_->find(key);
    return found == path_index_->end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
  }
  // A record whose path cannot be read fails the search when it comes before the match.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const RecordSummary& s = *slots_[i].summary;
    if (!s.path_key_ok) throw CorruptFileError(std::string(s.path_key_error));
    if (s.path_key == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::shared_ptr<const Json> RecordTable::record(std::size_t index) const {
  const Slot& slot = slots_[index];
  if (slot.record) return slot.record;
  if (slot.pending) return std::make_shared<const Json>(slot.pending->made());
  if (slot.image >= 0) return image_->record(static_cast<std::size_t>(slot.image));
  return base_->record(static_cast<std::size_t>(slot.base));
}

std::shared_ptr<const Json> RecordTable::records() const {
  std::lock_guard guard(list_mutex_);
  if (list_) return list_;
  auto list = std::make_shared<Json>(Json::array());
  auto& items = list->get_ref<Json::array_t&>();
  items.resize(slots_.size());
  common::parallel_for(slots_.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) items[i] = *record(i);
  });
  list_ = std::move(list);
  return list_;
}

std::shared_ptr<const Json> RecordTable::held_form(Json record) {
  // What a read of the record's text gives: the value made so in place, or read back from its
  // text when that differs.
  // (A value left partly changed dumps as the value itself: only number kinds and NaN change.)
  if (!detail::make_read_back_form(record)) {
    record = common::parse_json(common::dump_json(record, common::JsonStyle::Indented));
  }
  return std::make_shared<const Json>(std::move(record));
}

RecordTable::Slot RecordTable::slot_of(std::shared_ptr<const Json> record,
                                       std::shared_ptr<const RecordSummary> summary) {
  Slot slot;
  slot.summary = summary ? std::move(summary) : summarize(record);
  slot.record = std::move(record);
  return slot;
}

void RecordTable::apply(Change change, bool note, std::shared_ptr<const RecordSummary> summary) {
  // A Patch or a Delta is kept as the change to make when the record is read, with a summary
  // made of the one before (a change that leaves what the summary reads keeps it); the record
  // is made here only when its summary must be read from it. Whether the change fits is known
  // before anything changes (a Delta that does not fit throws here).
  std::shared_ptr<const Json> made = std::move(change.made);
  std::shared_ptr<Pending> pending;
  if (change.kind == Change::Patch || change.kind == Change::Delta) {
    pending = pending_after(change.index, change, made.get());
    const std::shared_ptr<const RecordSummary>& before = slots_.at(change.index).summary;
    summary = keeps_summary(change) ? before : spliced_summary(*before, pending);
    if (!summary) {
      pending.reset();
      if (!made) made = changed_record(change);
    }
  }
  // The record as the change leaves it, when it is at hand, is kept for the next reads of the
  // record (a writer reads the record it stores again), for the last record changed only.
  std::shared_ptr<const Json> kept;
  if (pending) {
    const Slot& slot = slots_.at(change.index);
    if (made) {
      kept = made;
    } else if (slot.pending && slot.record) {
      // Changed where it lies when no reader holds it, else a copy (cheaper than a read).
      const auto record = slot.record.use_count() == 1
                              ? std::const_pointer_cast<Json>(slot.record)
                              : std::make_shared<Json>(*slot.record);
      make_change(*record, change);
      kept = record;
    }
  }
  std::shared_ptr<Json> list;
  {
    std::lock_guard guard(list_mutex_);
    if (list_ && list_.use_count() == 1) list = list_;
    list_.reset();  // given back below when it could follow the change
  }
  // The count of unreadable paths follows the slots that go and come.
  const auto count = [this](const Slot& slot, std::ptrdiff_t sign) {
    if (!slot.summary->path_key_ok) unreadable_paths_ += sign;
  };
  std::unique_lock index_guard(index_mutex_);
  switch (change.kind) {
    case Change::Set:
    case Change::Patch:
    case Change::Delta: {
      const std::shared_ptr<const Json> held = change.kind == Change::Set ? change.value : made;
      Slot& slot = slots_.at(change.index);
      // The index's key for the record is a view into the summary that goes.
      const std::string old_key =
          slot.summary->path_key_ok ? std::string(slot.summary->path_key) : std::string();
      const bool old_ok = slot.summary->path_key_ok;
      bool first = false;
      if (path_index_ && old_ok) {
        const auto found = path_index_->find(slot.summary->path_key);
        first = found != path_index_->end() && found->second == change.index;
        if (first) path_index_->erase(found);
      }
      count(slot, -1);
      if (pending) {
        slot = Slot{};
        slot.summary = std::move(summary);
        slot.pending = std::move(pending);
        slot.record = std::move(kept);
        if (slot.record) keep_made(change.index);
      } else {
        slot = slot_of(held, std::move(summary));
      }
      count(slot, 1);
      if (path_index_) {
        if (!old_ok || !slot.summary->path_key_ok || slot.summary->path_key != old_key) {
          path_index_.reset();  // made again when next needed
        } else if (first) {
          path_index_->emplace(slot.summary->path_key, change.index);
        }
      }
      if (list) {
        if (held) {
          (*list)[change.index] = *held;
        } else {
          make_change((*list)[change.index], change);
        }
      }
      break;
    }
    case Change::Append:
      slots_.push_back(slot_of(change.value, std::move(summary)));
      count(slots_.back(), 1);
      if (path_index_) {
        if (slots_.back().summary->path_key_ok) {
          path_index_->try_emplace(slots_.back().summary->path_key, slots_.size() - 1);
        } else {
          path_index_.reset();
        }
      }
      if (list) list->push_back(*change.value);
      break;
    case Change::Erase:
      path_index_.reset();  // the positions after each erased record move
      keep_made(-1);
      for (auto it = change.positions.rbegin(); it != change.positions.rend(); ++it) {
        count(slots_[*it], -1);
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*it));
        if (list) list->erase(list->begin() + static_cast<std::ptrdiff_t>(*it));
      }
      break;
  }
  index_guard.unlock();
  if (list) {
    std::lock_guard guard(list_mutex_);
    list_ = std::move(list);
  }
  if (note) changes_.push_back(std::move(change));
}

bool RecordTable::keeps_summary(const Change& change) {
  const auto untouched = [](std::string_view name) {
    return name != "file_path" && name != "content_hash" && name != "id" && name != "chunks";
  };
  const Json& members = change.kind == Change::Patch ? *change.value : change.delta->members;
  for (const auto& member : members.items()) {
    if (!untouched(member.key())) return false;
  }
  if (change.kind == Change::Patch) return true;
  if (change.delta->chunks) return false;
  return std::all_of(change.delta->edits.begin(), change.delta->edits.end(),
                     [&](const auto& edit) { return untouched(edit.first); });
}

std::shared_ptr<const Json> RecordTable::changed_record(const Change& change) {
  Slot& slot = slots_.at(change.index);
  // A record only this slot holds (one a replay changed before) is changed in place: a journal
  // of many small changes to a large record costs what they change, not a copy of it each.
  std::shared_ptr<Json> changed;
  if (slot.record && slot.record.use_count() == 1) {
    changed = std::const_pointer_cast<Json>(slot.record);
  } else if (slot.pending) {
    changed = std::make_shared<Json>(slot.pending->made());
  } else {
    changed = std::make_shared<Json>(*record(change.index));
  }
  make_change(*changed, change);
  return changed;
}

void RecordTable::keep_made(std::ptrdiff_t index) {
  if (made_kept_ >= 0 && made_kept_ != index &&
      static_cast<std::size_t>(made_kept_) < slots_.size()) {
    Slot& slot = slots_[static_cast<std::size_t>(made_kept_)];
    if (slot.pending) slot.record.reset();
  }
  made_kept_ = index;
}

void RecordTable::make_change(Json& record, const Change& change) {
  if (change.kind == Change::Patch) {
    for (const auto& [name, value] : change.value->items()) record[name] = value;
  } else {
    detail::apply_record_delta(record, *change.delta);
  }
}

std::shared_ptr<RecordTable::Pending> RecordTable::pending_after(std::size_t index,
                                                                 const Change& change,
                                                                 const Json* made) const {
  const Slot& slot = slots_.at(index);
  auto next = std::make_shared<Pending>();
  if (slot.pending) {
    *next = *slot.pending;
  } else {
    next->root = slot.summary;
    if (slot.record) {
      next->record = slot.record;
    } else if (slot.image >= 0) {
      next->base = image_;
      next->index = static_cast<std::size_t>(slot.image);
    } else {
      next->base = base_;
      next->index = static_cast<std::size_t>(slot.base);
    }
  }
  auto& sizes = next->text_sizes;
  const auto size_of = [&sizes](std::string_view name) {
    const auto found = std::find_if(sizes.begin(), sizes.end(),
                                    [&](const auto& known) { return known.first == name; });
    return found == sizes.end() ? nullptr : &found->second;
  };
  const Json& members = change.kind == Change::Patch ? *change.value : change.delta->members;
  if (change.kind == Change::Delta) {
    const detail::RecordDelta& delta = *change.delta;
    if (delta.chunks) {
      const RecordSummary& before = *slot.summary;
      if (before.chunks_kind != 1 || delta.chunks->at > before.chunks.size() ||
          delta.chunks->removed > before.chunks.size() - delta.chunks->at) {
        throw InvalidInputError("the chunks to replace are not in the record");
      }
    }
    // The edited texts' sizes: known, or read once from the record.
    std::shared_ptr<const Json> current;
    for (const auto& edited : delta.edits) {
      if (size_of(edited.first)) continue;
      if (made) {
        sizes.emplace_back(edited.first, std::nullopt);  // set from the record made, below
        continue;
      }
      if (!current) current = record(index);
      sizes.emplace_back(edited.first, editable_size(*current, edited.first));
    }
    if (!made) {
      // As apply_record_delta checks them: every edit of a text made on the text before.
      std::vector<std::pair<std::string_view, std::size_t>> after;
      for (const auto& [name, edits] : delta.edits) {
        const std::optional<std::size_t>& size = *size_of(name);
        if (!size) throw InvalidInputError("the text to edit is not in the record");
        for (const common::TextEdit& edit : edits) {
          if (!common::is_ascii(edit.inserted)) throw InvalidInputError("a text edit is not ASCII");
        }
        const std::optional<std::size_t> edited = common::edited_size(*size, edits);
        if (!edited) throw InvalidInputError("a text edit does not fit the text");
        after.emplace_back(name, *edited);
      }
      for (const auto& [name, size] : after) *size_of(name) = size;
    }
  }
  if (made) {
    for (auto& [name, size] : sizes) size = editable_size(*made, name);
  } else {
    for (const auto& [name, value] : members.items()) {
      if (std::optional<std::size_t>* size = size_of(name)) *size = editable_size(&value);
    }
  }
  auto step = std::make_shared<Pending::Step>();
  step->change = change;
  step->change.made = nullptr;
  next->steps.push_back(std::move(step));
  if (change.kind == Change::Delta && change.delta->chunks) {
    next->splice_chunks(slot.summary->chunks.size());
  }
  return next;
}

std::shared_ptr<const RecordSummary> RecordTable::spliced_summary(
    const RecordSummary& before, const std::shared_ptr<Pending>& pending) {
  Pending::Step& step = *pending->steps.back();
  const Change& change = step.change;
  const Json& members = change.kind == Change::Patch ? *change.value : change.delta->members;
  // A new path or list of chunks is read from the record made.
  if (common::find_key(members, "file_path") || common::find_key(members, "chunks")) {
    return nullptr;
  }
  if (change.kind == Change::Delta) {
    for (const auto& edited : change.delta->edits) {
      const std::string& name = edited.first;
      if (name == "file_path" || name == "content_hash" || name == "id" || name == "chunks") {
        return nullptr;
      }
    }
  }
  auto owned = std::make_shared<SplicedSummary>();
  owned->owner = pending;
  RecordSummary& s = owned->summary;
  s.file_path = before.file_path;
  s.path_key_ok = before.path_key_ok;
  s.path_key = before.path_key;
  s.path_key_error = before.path_key_error;
  // Kept here, not viewed where the change holds them: a later change may drop what a step
  // holds (Pending::splice_chunks).
  owned->content_hash = common::find_key(members, "content_hash")
                            ? text_member(members, "content_hash")
                            : before.content_hash;
  owned->id = common::find_key(members, "id") ? text_member(members, "id") : before.id;
  s.content_hash = owned->content_hash;
  s.id = owned->id;
  s.chunks_kind = before.chunks_kind;
  s.dictionary = before.dictionary;
  s.dictionary_terms = before.dictionary_terms;
  if (change.kind == Change::Delta && change.delta->chunks) {
    const auto& splice = *change.delta->chunks;
    const auto first = before.chunks.begin() + static_cast<std::ptrdiff_t>(splice.at);
    s.chunks.reserve(before.chunks.size() - splice.removed + splice.inserted.size());
    s.chunks.insert(s.chunks.end(), before.chunks.begin(), first);
    for (const Json& chunk : splice.inserted) s.chunks.push_back(summarize_chunk(chunk, step.texts));
    s.chunks.insert(s.chunks.end(), first + static_cast<std::ptrdiff_t>(splice.removed),
                    before.chunks.end());
  } else {
    s.chunks = before.chunks;
  }
  return std::shared_ptr<const RecordSummary>(owned, &owned->summary);
}

void RecordTable::set(std::size_t index, Json record) {
  if (index >= slots_.size()) throw InvalidInputError("no record at that position");
  apply({Change::Set, index, held_form(std::move(record)), {}}, true);
}

void RecordTable::append(Json record) {
  apply({Change::Append, 0, held_form(std::move(record)), {}}, true);
}

void RecordTable::patch(std::size_t index, Json members) {
  if (index >= slots_.size()) throw InvalidInputError("no record at that position");
  apply({Change::Patch, index, held_form(std::move(members)), {}}, true);
}

void RecordTable::update(std::size_t index, Json record,
                         const std::shared_ptr<const Json>& stored) {
  if (index >= slots_.size()) throw InvalidInputError("no record at that position");
  std::shared_ptr<const Json> held = held_form(std::move(record));
  std::optional<detail::RecordDelta> delta =
      detail::record_delta(stored ? *stored : *this->record(index), *held);
  // A splice of every chunk says no less than the record itself.
  if (!delta || (delta->chunks && delta->chunks->at == 0 &&
                 delta->chunks->removed == summary(index).chunks.size())) {
    apply({Change::Set, index, std::move(held), {}}, true);
    return;
  }
  Change change{Change::Patch, index, nullptr, {}};
  change.made = std::move(held);
  if (delta->beyond_members()) {
    change.kind = Change::Delta;
    change.delta = std::make_shared<const detail::RecordDelta>(std::move(*delta));
  } else {
    change.value = std::make_shared<const Json>(std::move(delta->members));
  }
  apply(std::move(change), true);
}

void RecordTable::erase(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] >= slots_.size() || (i > 0 && positions[i] <= positions[i - 1])) {
      throw InvalidInputError("record positions must be ascending and in the list");
    }
  }
  apply({Change::Erase, 0, nullptr, positions}, true);
}

// --- Journal entries ------------------------------------------------------------------------
// One line of JSON: a list of changes, each {"set": i, "record": R}, {"append": R},
// {"patch": i, "members": M}, {"erase": [i, ...]} or {"update": i, "chunks": {"at": a,
// "remove": n, "insert": [C, ...]}, "edits": {"name": [[at, remove, "text"], ...], ...},
// "members": M} (record i's chunks [a, a + n) replaced by those given, the texts of the named
// members edited at byte offsets of their text before, then the members set as a patch sets
// them; "chunks" and "edits" may be left out).

std::size_t RecordTable::change_size() const {
  // An estimate (the journal takes its decision on it): the text of the records changed.
  std::size_t size = 2;
  for (const Change& change : changes_) {
    size += 64 + 8 * change.positions.size();
    if (change.value) size += common::json_text_size(*change.value);
    if (change.delta) {
      size += common::json_text_size(change.delta->members);
      if (change.delta->chunks) size += common::json_text_size(change.delta->chunks->inserted);
      for (const auto& [name, edits] : change.delta->edits) {
        size += name.size() + 8;
        for (const common::TextEdit& edit : edits) size += 48 + edit.inserted.size();
      }
    }
  }
  return size;
}

std::string RecordTable::take_changes() {
  Json list = Json::array();
  for (const Change& change : changes_) {
    Json entry = Json::object();
    switch (change.kind) {
      case Change::Set:
        entry["set"] = change.index;
        entry["record"] = *change.value;
        break;
      case Change::Append: entry["append"] = *change.value; break;
      case Change::Patch:
        entry["patch"] = change.index;
        entry["members"] = *change.value;
        break;
      case Change::Erase: entry["erase"] = change.positions; break;
      case Change::Delta: {
        const detail::RecordDelta& delta = *change.delta;
        entry["update"] = change.index;
        if (delta.chunks) {
          entry["chunks"] = {{"at", delta.chunks->at},
                             {"remove", delta.chunks->removed},
                             {"insert", delta.chunks->inserted}};
        }
        if (!delta.edits.empty()) {
          Json edits = Json::object();
          for (const auto& [name, text_edits] : delta.edits) {
            Json list = Json::array();
            for (const common::TextEdit& edit : text_edits) {
              list.push_back(Json::array({edit.at, edit.removed, edit.inserted}));
            }
            edits[name] = std::move(list);
          }
          entry["edits"] = std::move(edits);
        }
        entry["members"] = delta.members;
        break;
      }
    }
    list.push_back(std::move(entry));
  }
  changes_.clear();
  return common::dump_json(list, common::JsonStyle::OneLine);
}

void RecordTable::replay(std::string_view payload, const std::shared_ptr<const void>& owner) {
  replay_prepared(prepare_entry(payload), owner);
}

namespace {

// The delta an "update" entry of the journal gives; `bad` the error it throws when it is no
// such entry.
template <typename Bad>
detail::RecordDelta delta_of(Json& entry, const Bad& bad) {
  const auto whole_number = [&](const Json& value) {
    if (!value.is_number_unsigned()) throw bad();
    return value.get<std::size_t>();
  };
  detail::RecordDelta delta;
  Json* members = const_cast<Json*>(common::find_key(entry, "members"));
  if (!members || !members->is_object()) throw bad();
  delta.members = std::move(*members);
  if (Json* chunks = const_cast<Json*>(common::find_key(entry, "chunks"))) {
    const Json* at = common::find_key(*chunks, "at");
    const Json* removed = common::find_key(*chunks, "remove");
    Json* inserted = const_cast<Json*>(common::find_key(*chunks, "insert"));
    if (!chunks->is_object() || !at || !removed || !inserted || !inserted->is_array()) throw bad();
    delta.chunks = detail::RecordDelta::ChunkSplice{whole_number(*at), whole_number(*removed),
                                                    std::move(*inserted)};
  }
  if (const Json* edits = common::find_key(entry, "edits")) {
    if (!edits->is_object()) throw bad();
    for (const auto& [name, list] : edits->items()) {
      if (!list.is_array()) throw bad();
      std::vector<common::TextEdit> text_edits;
      for (const Json& edit : list) {
        if (!edit.is_array() || edit.size() != 3 || !edit[2].is_string()) throw bad();
        text_edits.push_back(
            {whole_number(edit[0]), whole_number(edit[1]), edit[2].get<std::string>()});
      }
      delta.edits.emplace_back(name, std::move(text_edits));
    }
  }
  return delta;
}

}  // namespace

RecordTable::JournalEntry RecordTable::prepare_entry(std::string_view payload) {
  static constexpr std::string_view WHAT = "a records file";
  const auto bad = [] { return common::damaged_journal_entry(WHAT); };
  Json list = common::parse_journal_list(payload, WHAT);
  JournalEntry prepared;
  prepared.items.reserve(list.size());
  for (Json& entry : list) {
    if (!entry.is_object()) throw bad();
    // Positions are checked against the table when the entry is made.
    const auto index = [&](const char* key) {
      const Json* at = common::find_key(entry, key);
      if (!at || !at->is_number_unsigned()) throw bad();
      return at->get<std::size_t>();
    };
    const auto record = [&](const char* key) {
      Json* value = const_cast<Json*>(common::find_key(entry, key));
      if (!value || !value->is_object()) throw bad();
      return std::make_shared<const Json>(std::move(*value));
    };
    if (common::find_key(entry, "set")) {
      Change change{Change::Set, index("set"), record("record"), {}};
      auto summary = summarize(change.value);
      prepared.items.push_back({std::move(change), std::move(summary)});
    } else if (common::find_key(entry, "append")) {
      Change change{Change::Append, 0, record("append"), {}};
      auto summary = summarize(change.value);
      prepared.items.push_back({std::move(change), std::move(summary)});
    } else if (common::find_key(entry, "patch")) {
      prepared.items.push_back({{Change::Patch, index("patch"), record("members"), {}}, nullptr});
    } else if (common::find_key(entry, "update")) {
      prepared.items.push_back({{Change::Delta, index("update"), nullptr, {}}, nullptr});
      prepared.items.back().change.delta =
          std::make_shared<const detail::RecordDelta>(delta_of(entry, bad));
    } else if (const Json* erased = common::find_key(entry, "erase");
               erased && erased->is_array()) {
      std::vector<std::size_t> positions;
      for (const Json& at : *erased) {
        if (!at.is_number_unsigned()) throw bad();
        const auto position = at.get<std::size_t>();
        if (!positions.empty() && position <= positions.back()) throw bad();
        positions.push_back(position);
      }
      prepared.items.push_back({{Change::Erase, 0, nullptr, std::move(positions)}, nullptr});
    } else {
      throw bad();
    }
  }
  return prepared;
}

void RecordTable::replay_prepared(JournalEntry entry, const std::shared_ptr<const void>&) {
  for (JournalEntry::Item& item : entry.items) {
    const Change& change = item.change;
    const bool in_table =
        change.kind == Change::Append || change.kind == Change::Erase
            ? change.positions.empty() || change.positions.back() < slots_.size()
            : change.index < slots_.size();
    if (!in_table) throw common::damaged_journal_entry("a records file");
    try {
      apply(std::move(item.change), false, std::move(item.summary));
    } catch (const InvalidInputError&) {
      throw common::damaged_journal_entry("a records file");  // a Delta that does not fit
    }
  }
}

// --- The journal image ------------------------------------------------------------------------

namespace {

struct ImageRead {
  std::shared_ptr<const common::MappedFile> file;
  std::uint64_t nonce = 0;
  std::uint64_t end = 0;
  std::uint64_t image_records = 0;
  std::vector<std::int64_t> slots;
  std::string_view body;
};

// The image's head and slots when they are well formed; nullopt otherwise (or when missing).
std::optional<ImageRead> read_image_head(const std::filesystem::path& path) {
  namespace binary = common::binary;
  ImageRead read;
  try {
    read.file = common::MappedFile::open(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!read.file) return std::nullopt;
  const std::string_view bytes = read.file->bytes();
  if (bytes.size() < IMAGE_HEAD || std::memcmp(bytes.data(), IMAGE_MAGIC, 8) != 0) {
    return std::nullopt;
  }
  const char* at = bytes.data();
  if (binary::get<std::uint32_t>(at + 8) != IMAGE_VERSION) return std::nullopt;
  read.nonce = binary::get<std::uint64_t>(at + 16);
  read.end = binary::get<std::uint64_t>(at + 24);
  const auto slot_count = binary::get<std::uint64_t>(at + 32);
  read.image_records = binary::get<std::uint64_t>(at + 40);
  const auto body_at = binary::get<std::uint64_t>(at + 48);
  const std::uint64_t size = bytes.size();
  if (slot_count > (size - IMAGE_HEAD) / 8 || body_at % 8 != 0 || body_at > size ||
      body_at < IMAGE_HEAD + 8 * slot_count || read.image_records > slot_count) {
    return std::nullopt;
  }
  read.slots.resize(slot_count);
  for (std::uint64_t i = 0; i < slot_count; ++i) {
    read.slots[i] = binary::get<std::int64_t>(at + IMAGE_HEAD + 8 * i);
  }
  read.body = bytes.substr(body_at);
  return read;
}

}  // namespace

std::optional<RecordTable::ImagedTable> RecordTable::with_journal_image(
    const std::filesystem::path& file) const {
  const std::filesystem::path path = common::journal_image_path(file);
  std::optional<ImageRead> read = read_image_head(path);
  if (!read) return std::nullopt;
  std::shared_ptr<const Base> image =
      Base::read(read->file, read->body, path, read->file->identity(), false);
  if (!image || image->count() != read->image_records) return std::nullopt;
  // Every slot names a record of this table or the image's next one.
  std::uint64_t next_image = 0;
  for (const std::int64_t s : read->slots) {
    if (s >= 0) {
      if (static_cast<std::uint64_t>(s) >= slots_.size()) return std::nullopt;
    } else if (static_cast<std::uint64_t>(-(s + 1)) != next_image++) {
      return std::nullopt;
    }
  }
  if (next_image != read->image_records) return std::nullopt;
  return ImagedTable{over_image(std::move(image), read->slots), read->nonce,
                     static_cast<std::size_t>(read->end)};
}

std::shared_ptr<RecordTable> RecordTable::over_image(std::shared_ptr<const Base> image,
                                                     const std::vector<std::int64_t>& slots) const {
  auto table = std::shared_ptr<RecordTable>(new RecordTable());
  table->base_ = base_;
  table->image_ = std::move(image);
  table->slots_.reserve(slots.size());
  for (const std::int64_t s : slots) {
    if (s >= 0) {
      table->slots_.push_back(slots_[static_cast<std::size_t>(s)]);
      continue;
    }
    Slot slot;
    slot.image = -(s + 1);
    slot.summary = std::shared_ptr<const RecordSummary>(
        table->image_, &table->image_->summary(static_cast<std::size_t>(slot.image)));
    table->slots_.push_back(std::move(slot));
  }
  for (const Slot& slot : table->slots_)
    table->unreadable_paths_ += slot.summary->path_key_ok ? 0 : 1;
  return table;
}

std::shared_ptr<RecordTable> RecordTable::write_journal_image(const std::filesystem::path& file,
                                                              std::uint64_t nonce,
                                                              std::size_t end) const {
  namespace binary = common::binary;
  const std::filesystem::path path = common::journal_image_path(file);
  std::vector<std::int64_t> slot_map;
  std::vector<std::size_t> imaged;  // the slots whose records the image holds
  slot_map.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].base >= 0) {
      slot_map.push_back(slots_[i].base);
    } else {
      imaged.push_back(i);
      slot_map.push_back(-static_cast<std::int64_t>(imaged.size()));
    }
  }
  const std::uint64_t texts_at = IMAGE_HEAD + 8 * slot_map.size();
  std::string texts;
  std::vector<MirrorRecord> mirrored;
  mirrored.reserve(imaged.size());
  for (const std::size_t i : imaged) {
    const Slot& slot = slots_[i];
    const std::uint64_t begin = texts_at + texts.size();
    if (!slot.record && slot.image >= 0) {
      image_->append_text(texts, static_cast<std::size_t>(slot.image));
    } else {
      texts += common::dump_json(*record(i), common::JsonStyle::OneLine);
    }
    mirrored.push_back({slot.summary.get(), begin, texts_at + texts.size()});
  }
  const std::uint64_t body_at = common::binary::padded(texts_at + texts.size());
  try {
    common::write_file_atomic(path, [&](const common::TextSink& sink) {
      std::string head(IMAGE_MAGIC, sizeof IMAGE_MAGIC);
      binary::put(head, IMAGE_VERSION);
      binary::put(head, std::uint32_t{0});
      binary::put(head, nonce);
      binary::put(head, static_cast<std::uint64_t>(end));
      binary::put(head, static_cast<std::uint64_t>(slot_map.size()));
      binary::put(head, static_cast<std::uint64_t>(imaged.size()));
      binary::put(head, body_at);
      for (const std::int64_t s : slot_map) binary::put(head, s);
      sink(head);
      sink(texts);
      sink(std::string(body_at - texts_at - texts.size(), '\0'));
      // The analyses the image held already keep their numbers.
      write_body(mirrored, image_ ? image_->terms() : std::vector<std::string_view>(), sink);
    });
  } catch (const std::exception& error) {
    logger.warning("cannot write " + path.string() + ": " + error.what());
    return nullptr;
  }
  // Read back over the file's own records: the journaled ones now lie in the image.
  const RecordTable without_journal(base_);
  std::optional<ImagedTable> written = without_journal.with_journal_image(file);
  if (!written || written->nonce != nonce || written->end != end ||
      written->table->slots_.size() != slots_.size()) {
    return nullptr;
  }
  std::lock_guard guard(list_mutex_);
  written->table->list_ = list_;
  return written->table;
}

// --- Writing the file whole ---------------------------------------------------------------

void RecordTable::write_file(const std::filesystem::path& file) const {
  const bool copy = base_->canonical();
  std::vector<std::uint64_t> lengths(slots_.size());
  const auto record_text = [&](std::string& out, std::size_t index) {
    const Slot& slot = slots_[index];
    if (slot.base >= 0 && copy) {
      out += index == 0 ? "\n  " : ",\n  ";
      const std::size_t start = out.size();
      base_->append_text(out, static_cast<std::size_t>(slot.base));
      lengths[index] = out.size() - start;
      return;
    }
    const std::size_t before = out.size() + (index == 0 ? 3 : 4);
    common::append_json_element(out, *record(index), index == 0);
    lengths[index] = out.size() - before;
  };
  // A record of a great many chunks is handed to the file in parts as it is formatted: its text
  // would be held whole otherwise, and twice over while its string grows.
  const auto large = [&](std::size_t index) {
    const Slot& slot = slots_[index];
    return !(slot.base >= 0 && copy) && slot.summary &&
           slot.summary->chunks.size() >= LARGE_FILE_CHUNKS;
  };
  const auto write_large = [&](std::size_t index, const common::TextSink& sink) {
    std::uint64_t handed = 0;
    const common::TextSink counted = [&](std::string_view part) {
      handed += part.size();
      sink(part);
    };
    std::string out;
    common::stream_json_element(out, *record(index), index == 0, common::JsonStyle::Indented,
                                counted, TEXT_PART_BYTES);
    counted(out);
    lengths[index] = handed - (index == 0 ? 3 : 4);
  };
  common::write_file_atomic(file, [&](const common::TextSink& sink) {
    if (slots_.empty()) {
      sink("[]");
      return;
    }
    sink("[");
    for (std::size_t at = 0; at < slots_.size();) {
      if (large(at)) {
        write_large(at++, sink);
        continue;
      }
      std::size_t end = at + 1;
      while (end < slots_.size() && !large(end)) ++end;
      const auto run_text = [&](std::string& out, std::size_t n) { record_text(out, at + n); };
      common::stream_pieces(end - at, run_text, sink, "", "");
      at = end;
    }
    sink("\n]");
  });

  const std::optional<FileIdentity> written = common::regular_file_identity(file);
  if (!written) return;
  std::vector<MirrorRecord> mirrored(slots_.size());
  std::uint64_t at = 1;  // after "["
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    at += i == 0 ? 3 : 4;
    mirrored[i] = MirrorRecord{slots_[i].summary.get(), at, at + lengths[i]};
    at += lengths[i];
  }
  // The base's analyses are copied with their numbers: its terms come first in the new
  // dictionary.
  common::write_mirror(
      file, *written, common::MirrorKind::Records, MIRROR_VERSION, common::MIRROR_CANONICAL,
      [&](const common::TextSink& sink) { write_body(mirrored, base_->terms(), sink); });
}

}  // namespace nurvex::coding::store
