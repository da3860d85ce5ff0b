/*
 * Defines the fixed word tables that the retriever's text functions consult: stop words,
 * broad-question signals, file extensions, type words, and the concept and synonym expansion maps.
 * All of them are const, built at static initialisation and only read afterwards. Lookups are
 * exact string matches, so a question word must already be lower-cased and spelled as listed to
 * hit an entry. CONCEPT_MAP and SYNONYM_MAP are both read by _expand_concepts, which merges each
 * matching key's words into the keyword set.
 */
#include "coding/retrieval/word_tables.hpp"

#include "coding/retrieval/coding_hybrid_retriever.hpp"

namespace nurvex::coding::retrieval {

// _detect_query_intent counts only the whitespace-separated words absent from this set. As a
// result, "use", "used" and "using" never push a question toward "concept", and neither do words
// such as "context" or "pull".
const WordSet STOP_WORDS = {
    "a",      "about", "all",    "also",     "an",    "and",   "any",   "are",   "at",
    "be",     "been",  "but",    "by",       "can",   "context", "could", "describe", "do",
    "does",   "each",  "every",  "explain",  "find",  "for",   "from",  "get",   "give",
    "has",    "have",  "how",    "i",        "if",    "in",    "is",    "it",    "its",
    "just",   "like",  "list",   "may",      "me",    "might", "must",  "my",    "need",
    "not",    "of",    "on",     "only",     "or",    "our",   "pull",  "shall", "should",
    "show",   "so",    "some",   "tell",     "that",  "the",   "then",  "there", "this",
    "to",     "us",    "use",    "used",     "using", "want",  "was",   "we",    "were",
    "what",   "when",  "where",  "which",    "will",  "with",  "would", "you",   "your",
};

// "all", "every", "list" and "show" appear here and in STOP_WORDS alike, so the same word can mark
// a question as broad while never counting as a content word.
const WordSet BROAD_INTENT_SIGNALS = {
    "all",      "associated", "connected", "every",   "involved",
    "list",     "overview",   "related",   "relevant", "show",
};

// Entries keep their leading dot and are lower case, so "py" alone or ".PY" is not a member.
const WordSet FILE_EXTENSIONS = {
    ".py",   ".js",  ".ts",    ".jsx",  ".tsx",  ".java", ".go",   ".rs",  ".rb",  ".php",
    ".c",    ".cpp", ".h",     ".hpp",  ".cs",   ".swift", ".kt",  ".scala", ".vue", ".svelte",
    ".html", ".css", ".scss",  ".json", ".yaml", ".yml",  ".toml", ".xml", ".md",  ".txt",
    ".sh",   ".bash", ".sql",  ".r",    ".m",    ".lua",  ".zig",
};

// Plural and singular both map to the singular chunk type, for example "classes" to "class".
// "import" has no plural entry, so "imports" maps to nothing.
const std::unordered_map<std::string, std::string> TYPE_QUERY_WORDS = {
    {"class", "class"},       {"classes", "class"}, {"function", "function"},
    {"functions", "function"}, {"module", "module"}, {"modules", "module"},
    {"block", "block"},       {"blocks", "block"},  {"method", "method"},
    {"methods", "method"},    {"import", "import"},
};

// Some listed words are keys themselves, as "cache" is under "performance", yet _expand_concepts
// adds them without expanding them again. A key that lists itself, as "json" does, changes
// nothing, since the words go into a set.
const WordMap CodingHybridRetriever::CONCEPT_MAP = {
    {"security",
     {"authentication", "authorisation", "authorization", "authorize", "bcrypt", "certificate",
      "credentials", "decrypt", "encrypt", "hash", "hashed_key", "jwt", "login", "oauth",
      "password", "permissions", "rate_limit", "secret", "secure", "sha256", "ssl", "throttle",
      "tls", "token", "validation", "verify"}},
    {"auth",
     {"authentication", "bcrypt", "credentials", "jwt", "login", "oauth", "password", "session",
      "sign_in_with_password", "token", "verify"}},
    {"authentication",
     {"bcrypt", "credentials", "flask-login", "jwt", "login", "oauth", "password", "session",
      "sign_in_with_password", "token"}},
    {"authorization", {"login_required", "oauth", "permissions", "rls", "role", "token"}},
    {"infrastructure",
     {"blueprint", "daemon", "flask", "gevent", "initialization", "keep-alive", "monkey_patch",
      "render", "server", "socketio"}},
    {"devops",
     {"background", "daemon", "health", "keep-alive", "ping", "render", "server", "thread",
      "timer"}},
    {"deployment", {"daemon", "health", "keep-alive", "ping", "render", "server"}},
    {"database",
     {"client", "engine", "insert", "migration", "profiles", "query", "rls", "rollback", "schema",
      "select", "sql", "sqlalchemy", "supabase", "table", "upsert"}},
    {"persistence", {"database", "insert", "json", "save", "store", "supabase", "table"}},
    {"storage",
     {"cache", "database", "file", "json", "memory", "rag", "redis", "save", "supabase",
      "upload"}},
    {"schema",
     {"alter", "column", "create", "down_sql", "drop", "migration", "rollback", "table", "up_sql",
      "version_control"}},
    {"cache",
     {"cache_result", "caching", "decorator", "in_memory", "lru", "memoization", "memoize",
      "performance", "redis", "ttl"}},
    {"performance",
     {"async", "benchmark", "cache", "concurrent", "latency", "memoize", "optimize", "profiling",
      "speed", "ttl"}},
    {"memoization",
     {"cache", "cache_result", "caching", "decorator", "in_memory", "lru", "memoize",
      "performance", "ttl"}},
    {"onboarding", {"dashboard", "login", "profile", "register", "signup", "welcome"}},
    {"experience", {"dashboard", "explore", "form", "page", "render", "template", "user"}},
    {"validation",
     {"check", "email", "extension_validation", "form", "format", "password", "pattern", "regex",
      "username_unique", "validate", "whitelist"}},
    {"sanitization", {"clean", "escape", "html_escape", "lower", "regex", "strip", "validate"}},
    {"api",
     {"api_key", "endpoint", "get", "json", "middleware", "post", "rate_limit", "request",
      "response", "rest", "route", "throttle"}},
    {"rest", {"endpoint", "get", "json", "post", "request", "response", "route"}},
    {"json", {"api", "data", "json", "jsonify", "parse", "response"}},
    {"response", {"flash", "jsonify", "redirect", "render_template", "return"}},
    {"redirect", {"agent_detail", "flash", "login_google", "redirect", "url_for"}},
    {"rate_limit",
     {"api", "client_ip", "max_requests", "middleware", "ratelimiter", "redis", "sliding_window",
      "throttle"}},
    {"throttle", {"api", "middleware", "rate_limit", "ratelimiter", "redis"}},
};

// Inflections are separate keys because lookup is exact: "expire" and "expires" carry the same
// list. "forget" and "forgot" each list the other, so either spelling brings in its partner.
const WordMap CodingHybridRetriever::SYNONYM_MAP = {
    {"forget", {"forgot", "lost", "recover", "reset"}},
    {"forgot", {"forget", "lost", "recover", "reset"}},
    {"protect", {"defend", "guard", "rate_limit", "security", "throttle"}},
    {"overwhelm", {"ddos", "flood", "overload", "rate_limit", "throttle"}},
    {"expire", {"expiry", "refresh", "renew", "timeout", "ttl"}},
    {"expires", {"expiry", "refresh", "renew", "timeout", "ttl"}},
    {"renew", {"expiry", "extend", "refresh", "token"}},
    {"version", {"migration", "rollback", "schema", "version_control"}},
    {"versioned", {"migration", "rollback", "schema", "version_control"}},
    {"memoize", {"cache", "caching", "decorator", "memoization", "ttl"}},
    {"optimize", {"cache", "efficient", "performance", "speed"}},
    {"manage", {"controller", "handler", "manager", "orchestrator"}},
    {"managed", {"controller", "handler", "manager", "orchestrator"}},
    {"interact", {"call", "delete", "insert", "invoke", "query", "update"}},
    {"change", {"alter", "edit", "migration", "modify", "update"}},
    {"changes", {"alter", "edit", "migration", "modify", "update"}},
    {"expensive", {"cache", "heavy", "optimize", "performance", "slow"}},
};

}  // namespace nurvex::coding::retrieval
