/*
 * Counts the embedding module's error lines through a log filter instead of letting them print,
 * keeping the first one, and builds the single warning shown afterwards for files stored without
 * vectors.
 */
#include "host/embedding_failures.hpp"

#include "common/text.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::host {

namespace {

// The failure line's reason, without the module's prefix.
std::string reason(std::string line) {
  // Only a leading prefix is removed; a line without it is returned whole.
  constexpr std::string_view PREFIX = "[Embedding] ";
  if (line.starts_with(PREFIX)) line.erase(0, PREFIX.size());
  return line;
}

}  // namespace

EmbeddingFailures::EmbeddingFailures()
    : tally_(std::make_shared<Tally>()),
      filter_([tally = tally_](common::LogLevel level, std::string_view logger,
                               std::string_view message) {
        // Returning true keeps the line from being written: progress lines are dropped outright,
        // and other loggers or levels pass on.
        if (logger == embedding::PROGRESS_LOGGER_NAME) return true;
        if (level != common::LogLevel::Error || logger != embedding::LOGGER_NAME) return false;
        std::lock_guard guard(tally->mutex);
        // The test comes before the increment, so only the first error's message is kept, under
        // the lock.
        if (tally->count++ == 0) tally->first = message;
        return true;
      }) {}

std::size_t EmbeddingFailures::count() const {
  std::lock_guard guard(tally_->mutex);
  return tally_->count;
}

std::string EmbeddingFailures::first() const {
  std::lock_guard guard(tally_->mutex);
  return tally_->first;
}

std::string files_without_vectors_warning(std::size_t files, const std::string& first_failure) {
  // One file gives "1 file was"; zero or several give "files were".
  const std::string stored = std::to_string(files) + (files == 1 ? " file was" : " files were") +
                             " stored without vectors (search finds them by keywords only)";
  const auto url = embedding::configured_api_url();
  if (!url) {
    return "no embedding service is configured (set REMOTE_EMBEDDING_URL): " + stored +
           "; run nurvex index again once one is";
  }
  // The reason may quote the service's reply: printable, so that its line breaks cannot start
  // lines of their own.
  return "the embedding service at " + common::printable(*url) + " cannot be reached (" +
         common::printable(reason(first_failure)) + "): " + stored +
         "; run nurvex index again once it answers";
}

}  // namespace nurvex::host
