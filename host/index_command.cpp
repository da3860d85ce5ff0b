// nurvex index [PATH...]: stores every file of a project (default: the working folder) in the
// coding root, as the index_file tool would one by one. Files that did not change since they
// were stored are left alone (unless a configured embedding service may now give vectors to
// chunks stored without, or with vectors of another size than its own: the service is asked for
// one embedding first to learn that size), so a second run on an unchanged tree stores and
// embeds nothing. Stored
// files under the walked folders that are gone from disk are removed from the store. Skipped
// files are counted by reason in the summary and named on standard error with --verbose
// (folders and files that could not be read are named always); failed files are named on
// standard error; so, in one warning instead of a line per failed embedding, are the files
// stored without vectors because the embedding service could not be reached. Standard output
// gets one summary line. The whole run is one write batch: the stores write each of their files
// once at the end (and at intervals), not at every file, and a `nurvex serve` on the same root
// keeps answering between the batch's flushes. At the end, the agent's vectors that no stored
// chunk uses any longer are dropped, so the store holds the vectors a fresh index would. Which
// files changed is told on several threads first (a file whose size, times and inode are those
// an earlier run saw before reading it is neither read nor hashed: see KnownFiles); the changed
// ones are chunked on worker threads a few files ahead of this thread, which stores them in
// order.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "coding/api/coding_api.hpp"
#include "coding/store/file_skeleton.hpp"
#include "common/errors.hpp"
#include "common/freed_memory.hpp"
#include "common/write_batch.hpp"
#include "common/python.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "host/cli.hpp"
#include "host/embedding_failures.hpp"
#include "host/embedding_prefetch.hpp"
#include "host/known_files.hpp"
#include "host/look_ahead_chunker.hpp"
#include "host/project_files.hpp"
#include "host/standard_output.hpp"
#include "host/stored_files.hpp"
#include "host/vanished_files.hpp"

namespace nurvex::host {

namespace {

struct IndexOptions {
  CodingOptions coding;
  std::vector<std::string> paths{"."};
  bool verbose = false;
};

// A bar on standard error while files are indexed, drawn only on a terminal and at most ten
// times a second.
class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}

  void update(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done != total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    constexpr std::size_t WIDTH = 30;
    const std::size_t filled = total_ == 0 ? WIDTH : done * WIDTH / total_;
    const std::string line = "\rindexing [" + std::string(filled, '#') + std::string(WIDTH - filled, '-') +
                             "] " + std::to_string(done) + "/" + std::to_string(total_) + " files";
    std::fputs(line.c_str(), stderr);
  }

  // Clears the bar so that later messages start on a clean line.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  std::size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point drawn_{};
};

// The chunk count of the store's receipt "File chunks stored. Count: N".
std::size_t stored_chunks(const common::Json& receipt) {
  const std::string message = common::get_string(receipt, "message");
  const auto colon = message.rfind(": ");
  if (colon == std::string::npos) return 0;
  return static_cast<std::size_t>(std::stoull(message.substr(colon + 2)));
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// How many of the files lack a vector for some chunk, as stored now.
std::size_t files_without_vectors(coding::api::CodingAPI& api, const std::string& agent,
                                  const std::vector<std::string>& files,
                                  std::optional<long long> service_dimension) {
  const StoredFiles stored(api, agent, true, service_dimension);
  std::size_t missing = 0;
  for (const auto& path : files) missing += stored.embedded(path) ? 0 : 1;
  return missing;
}

// "N skipped", with the count of each reason after it: "3 skipped (2 binary, 1 symbolic link)".
std::string skipped_text(const std::vector<SkippedFile>& skipped) {
  std::string text = std::to_string(skipped.size()) + " skipped";
  std::string reasons;
  for (const SkipKind kind : SKIP_KINDS) {
    const auto count = std::count_if(skipped.begin(), skipped.end(),
                                     [kind](const SkippedFile& file) { return file.kind == kind; });
    if (count == 0) continue;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + skip_kind_name(kind);
  }
  return reasons.empty() ? text : text + " (" + reasons + ")";
}

int index_project(const IndexOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const EmbeddingFailures embedding_failures;
  const std::string agent = options.coding.agent_or_default();
  // What earlier runs learned of the files spares reading those left as they were.
  KnownFiles known(options.coding.root);
  // Before the root is made: a mistyped path must not leave a new coding root behind.
  require_project_paths(options.paths);
  // The walk runs on a thread of its own while this one opens the store: in a large project
  // each takes about as long. Without a thread to spare it runs after.
  std::future<ProjectFiles> walking;
  try {
    walking = std::async(std::launch::async, [&options, &known] {
      return find_project_files(options.paths, options.coding.root, &known);
    });
  } catch (const std::system_error&) {
  }
  coding::api::CodingAPI api(options.coding.root);

  // Without a configured service no chunk ever gets a vector: indexing an unchanged file again
  // would store the same chunks, still without vectors. With one, stored vectors must have the
  // size of its vectors; when none are stored, every chunk is embedded anyway.
  const bool service_configured = embedding::configured_api_url().has_value();
  const auto& client = api.vector_store().embedding_client();
  const std::optional<long long> service_dimension =
      service_configured && !api.vector_store()._load_vectors(agent)->empty()
          ? client->probe_dimension()
          : std::nullopt;
  const StoredFiles stored(api, agent, service_configured, service_dimension, &known);

  const ProjectFiles project = walking.valid()
                                   ? walking.get()
                                   : find_project_files(options.paths, options.coding.root, &known);
  for (const auto& warning : project.warnings) print_error(warning);
  for (const auto& skipped : project.skipped) {
    // What could not be read may hold files the user expects indexed: always named.
    if (options.verbose || skipped.kind == SkipKind::Unreadable) {
      print_error("skipped " + in_quotes(skipped.path) + ": " + common::printable(skipped.reason));
    }
  }
  std::size_t chunks = 0, unchanged = 0, failed = 0;
  std::vector<std::string> indexed;
  // The vectors the run may find unused at its end: not those a server beside it stores meanwhile.
  const coding::vectors::VectorsSnapshot vectors_before = api.vector_store()._load_vectors(agent);
  common::WriteBatch batch(
      {&api.store(), &api.vector_store(), api.vector_store().embedding_client().get()});
  ProgressBar progress(project.files.size());
  const std::vector<std::string> changed = stored.changed(project.files);
  unchanged = project.files.size() - changed.size();
  LookAheadChunker ahead(changed);
  EmbeddingPrefetch embedded(
      api.builder().embedding_client(),
      coding::builder::EmbeddingPlan(api.builder(), agent, service_dimension), changed.size(),
      [&ahead] { return ahead.next(); });
  for (std::size_t n = 0; n < changed.size(); ++n) {
    progress.update(unchanged + n);
    const std::string& path = changed[n];
    std::string failure;
    try {
      PreparedFile prepared = embedded.next();
      // Its chunks were made on a worker thread, whose allocator arena keeps what making them
      // freed (several times the chunks' own size) where this thread never reuses it, so it is
      // given back before the file is stored.
      if (prepared.chunks && prepared.chunks->size() >= coding::store::LARGE_FILE_CHUNKS) {
        common::give_back_freed_memory();
      }
      // Without chunks (chunking failed) the API chunks the file itself and reports why not.
      const common::Json receipt = prepared.chunks
                                       ? api.index_file(agent, path, std::move(*prepared.chunks))
                                       : api.index_file(agent, path);
      if (common::get_string(receipt, "status") == "error") {
        failure = common::get_string(receipt, "message");
      } else {
        indexed.push_back(path);
        chunks += stored_chunks(receipt);
      }
    } catch (const Error& error) {
      failure = error.what();
    }
    if (!failure.empty()) {
      ++failed;
      progress.clear();
      print_error("cannot index " + in_quotes(path) + ": " + common::printable(failure));
    }
  }
  progress.update(project.files.size());
  progress.clear();
  const std::size_t removed = remove_vanished_files(api, agent, project, options.coding.root);
  // What chunking and storing the files freed is given back before the stores write their
  // files whole, which takes memory of other sizes than it.
  common::give_back_freed_memory();
  batch.commit();
  // After the batch, on what every writer has stored: the chunks this run replaced or removed
  // (and others', earlier) leave no vector behind.
  api.drop_unused_vectors(agent, vectors_before);
  known.save(project.folders);
  if (embedding_failures.count() > 0) {
    // Looked up only then: a run with a working service pays nothing for it.
    if (const std::size_t missing =
            files_without_vectors(api, agent, indexed, client->answered_dimension())) {
      print_error(files_without_vectors_warning(missing, embedding_failures.first()));
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  write_standard_output("indexed " + std::to_string(indexed.size()) + " files (" +
                        std::to_string(chunks) + " chunks), " + std::to_string(unchanged) +
                        " unchanged, " + std::to_string(removed) + " removed, " +
                        skipped_text(project.skipped) + ", " + std::to_string(failed) +
                        " failed in " + seconds_text(seconds) + " s\n");
  return failed == 0 ? SUCCESS : FAILURE;
}

}  // namespace

void add_index_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(
      "index",
      "store every file of the project for search (hidden folders, git-ignored, binary and "
      "oversized files are left out; stored files deleted from the walked folders are removed)");
  auto options = std::make_shared<IndexOptions>();
  command->add_option("PATH", options->paths, "files and folders to index")->capture_default_str();
  command->add_flag("--verbose", options->verbose,
                    "name each skipped file and why on standard error");
  add_coding_options(*command, options->coding);
  command->callback(
      [options, &exit_code] { exit_code = run_command("index", [&] { return index_project(*options); }); });
}

}  // namespace nurvex::host
