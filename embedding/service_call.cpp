// The one road to the embedding service, in its two wire forms, and what becomes of a reply.
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "embedding/reply_parsing.hpp"

namespace nurvex::embedding {

namespace {

constexpr int MAX_POLLS = 30;
constexpr auto POLL_PAUSE = std::chrono::milliseconds(100);

common::Json parse_reply(const std::string& body) {
  if (!common::is_valid_utf8(body)) throw NotUtf8Error("the reply is not valid UTF-8");
  return common::parse_json(body);
}

// The event id as text: a string unchanged, a number in its decimal form.
std::string event_id_text(const common::Json& id) {
  return id.is_string() ? id.get<std::string>() : common::text_form(id);
}

// Why a vector whose norm is not usable is no embedding.
std::string unusable_embedding_reason(const PlainVector& vector, double norm) {
  if (norm == 0) return "the service returned an embedding of zeros";
  for (const double x : vector.tolist()) {
    if (std::isnan(x)) return "the service returned an embedding holding NaN";
    if (std::isinf(x)) return "the service returned an embedding holding an infinity";
  }
  return "the service returned an embedding too large to scale to unit length";
}

// A header value must not smuggle in another header line.
void check_header_value(const std::string& value) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw InvalidInputError("invalid character in a request header value");
  }
}

}  // namespace

Vector RemoteEmbeddingClient::zero_vector() const { return zeros_vector(dimension_.load()); }

RemoteEmbeddingClient::CallOutcome RemoteEmbeddingClient::call_api(const std::string& text) {
  CallEnd end = CallEnd::Failed;
  try {
    HeaderList headers{{"Content-Type", "application/json"}};
    if (api_key_ && !api_key_->empty()) {
      check_header_value(*api_key_);
      headers.emplace_back("Authorization", "Bearer " + *api_key_);
    }
    return is_gradio_ ? call_gradio_api(text, headers) : call_rest_api(text, headers);
  } catch (const HttpStatusError& error) {
    say_failure("[Embedding] API HTTP error " + std::to_string(error.status()) + ": " +
                error.reason());
  } catch (const HttpUnreachableError& error) {
    say_failure(std::string("[Embedding] API URL error: ") + error.what());
    end = error.attempted() ? CallEnd::Unresponsive : CallEnd::NotSent;
  } catch (const HttpTransferError& error) {
    say_failure(std::string("[Embedding] API request failed: ") + error.what());
    if (error.timed_out()) end = CallEnd::Unresponsive;
  } catch (const std::exception& error) {
    say_failure(std::string("[Embedding] API request failed: ") + error.what());
  }
  return {zero_vector(), false, end};
}

RemoteEmbeddingClient::CallOutcome RemoteEmbeddingClient::call_gradio_api(
    const std::string& text, const HeaderList& headers) {
  common::Json job = common::Json::object();
  job["data"] = common::Json::array({text});
  const HttpResponse job_response = http_request(
      {"POST", api_url_, headers, common::dump_json(job, common::JsonStyle::OneLine), timeout_});
  const common::Json job_reply = parse_reply(job_response.body);
  const auto id = job_reply.is_object() ? job_reply.find("event_id") : job_reply.end();
  if (id == job_reply.end()) return {finalize_embedding(parse_response(job_reply)), true};

  const std::string event_url = api_url_ + "/" + event_id_text(*id);
  for (int attempt = 0; attempt < MAX_POLLS; ++attempt) {
    const HttpResponse event = http_request({"GET", event_url, headers, std::nullopt, timeout_});
    if (!common::is_valid_utf8(event.body)) throw NotUtf8Error("the reply is not valid UTF-8");
    std::optional<common::Json> found;  // the last vector of this reply wins
    bool complete = false;
    for (const auto& piece : common::split(common::strip_whitespace(event.body), "\n")) {
      const std::string line = common::strip_whitespace(piece);
      if (line.starts_with("event:")) {
        if (common::strip_whitespace(std::string_view(line).substr(6)) == "complete") {
          complete = true;
        }
      } else if (line.starts_with("data:")) {
        const std::string rest = common::strip_whitespace(std::string_view(line).substr(5));
        if (rest.empty()) continue;
        common::Json value;
        try {
          value = common::parse_json(rest);
        } catch (const JsonSyntaxError&) {
          continue;
        }
        if (value.is_array() && !value.empty()) {
          if (const common::Json* list = parse_gradio_result(value)) found = *list;
        }
      }
    }
    if (found) return {finalize_embedding(*found), true};
    if (complete) break;
    std::this_thread::sleep_for(POLL_PAUSE);
  }
  say_failure("[Embedding] Gradio API timeout waiting for result");
  return {zero_vector(), false, CallEnd::Failed};
}

RemoteEmbeddingClient::CallOutcome RemoteEmbeddingClient::call_rest_api(
    const std::string& text, const HeaderList& headers) {
  common::Json body = common::Json::object();
  body["inputs"] = text;
  body["options"] = common::Json::object({{"wait_for_model", true}});
  const HttpResponse response = http_request(
      {"POST", api_url_, headers, common::dump_json(body, common::JsonStyle::OneLine), timeout_});
  // Most replies are one flat list of numbers: read straight into the vector, without a JSON tree.
  if (auto numbers = read_number_list_reply(response.body)) {
    return {normalise_embedding(create_vector(std::move(*numbers))), true};
  }
  return {finalize_embedding(parse_response(parse_reply(response.body))), true};
}

Vector RemoteEmbeddingClient::finalize_embedding(const common::Json& embedding_list) {
  if (!embedding_list.is_array()) throw InvalidInputError("the embedding is not a list");
  // An empty list is no embedding: it must not shrink the dimension to 0.
  if (embedding_list.empty()) throw InvalidInputError("the service returned an empty embedding");
  return normalise_embedding(create_vector(embedding_list));
}

Vector RemoteEmbeddingClient::normalise_embedding(Vector vector) {
  const double norm = vector_norm(vector);
  // Stored, such a vector would score NaN or nothing, and keep its text from being embedded again.
  if (!is_usable_norm(norm)) throw InvalidInputError(unusable_embedding_reason(*vector, norm));
  vector = std::make_shared<const PlainVector>(*vector / norm);
  const auto length = static_cast<long long>(vector->size());
  {
    common::MutexLock guard(lock_);
    if (dimension_.load() != length) dimension_.store(length);
  }
  return vector;
}

}  // namespace nurvex::embedding
