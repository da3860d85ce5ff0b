// The one road to the embedding service, in its two wire forms, and what becomes of a reply.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "common/excerpt.hpp"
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

// The event id as text: a string unchanged, a number in its decimal form. It goes into the
// event URL, so it must be made of the characters a service's ids use (letters, digits, "-",
// "_"): any other could point the request, bearer key and all, at another path of the host.
std::string event_id_text(const common::Json& id) {
  if (!id.is_string() && !id.is_number()) {
    throw InvalidInputError("the service gave an event id that is not text but " +
                            json_kind_text(id));
  }
  std::string text = id.is_string() ? id.get<std::string>() : common::text_form(id);
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (!plain) {
    throw InvalidInputError(
        "the service gave an event id that is not made of letters, digits, '-' and '_': " +
        common::text_form(common::Json(common::excerpt(text))));
  }
  return text;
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
                common::excerpt(error.reason()));
  } catch (const HttpUnreachableError& error) {
    say_failure("[Embedding] API URL error: " + common::excerpt(error.what()));
    end = error.attempted() ? CallEnd::Unresponsive : CallEnd::NotSent;
  } catch (const HttpTransferError& error) {
    say_failure("[Embedding] API request failed: " + common::excerpt(error.what()));
    if (error.timed_out()) end = CallEnd::Unresponsive;
  } catch (const std::exception& error) {
    // Errors may quote the reply (a JSON parser's last token, a wrong value), however large.
    say_failure("[Embedding] API request failed: " + common::excerpt(error.what()));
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
    bool error = false;
    std::string error_data;  // the data line that follows the error event
    for (const auto& piece : common::split(common::strip_whitespace(event.body), "\n")) {
      const std::string line = common::strip_whitespace(piece);
      if (line.starts_with("event:")) {
        const std::string name = common::strip_whitespace(std::string_view(line).substr(6));
        if (name == "complete") complete = true;
        if (name == "error") error = true;
      } else if (line.starts_with("data:")) {
        const std::string rest = common::strip_whitespace(std::string_view(line).substr(5));
        if (error && error_data.empty()) error_data = rest;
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
    // The job failed: polling again would only wait for a result that never comes.
    if (error) {
      throw InvalidInputError(
          "the Gradio job ended with an error" +
          (error_data.empty() || error_data == "null" ? "" : ": " + common::excerpt(error_data)));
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
  const auto length = static_cast<long long>(vector->size());
  if (length > MAX_DIMENSION) {
    throw InvalidInputError("the service returned an embedding of " + std::to_string(length) +
                            " numbers, more than the " + std::to_string(MAX_DIMENSION) +
                            " the client takes");
  }
  const double norm = vector_norm(vector);
  // Stored, such a vector would score NaN or nothing, and keep its text from being embedded again.
  if (!is_usable_norm(norm)) throw InvalidInputError(unusable_embedding_reason(*vector, norm));
  // The first usable answer's size holds for the process: a vector of another size (another
  // model behind the endpoint) could never be compared with those before it.
  long long answered = 0;
  if (answered_dimension_.compare_exchange_strong(answered, length)) {
    dimension_.store(length);
  } else if (answered != length) {
    throw InvalidInputError("the service returned an embedding of " + std::to_string(length) +
                            " numbers, but its first answer in this process had " +
                            std::to_string(answered));
  }
  return std::make_shared<const PlainVector>(*vector / norm);
}

}  // namespace nurvex::embedding
