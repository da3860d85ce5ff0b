#pragma once
// Keeps Debian's tree-sitter runtime (0.20.7) away from its heap-corrupting fault. The runtime
// stores a node's child count in 16 bits, so a node built with 65,535 children or more corrupts
// the heap. Error recovery builds such nodes: at the end of the input it wraps the whole parse
// stack into one ERROR node (70,000 unclosed "(" or prefix "-", 70,000 lines of "if", a 35,000
// long "a = a = ..." chain ending in an error), and each recovery folds the ERROR below it into
// the new one (lines of "... ..."); a valid module with 65,535 comment lines in a row gets a
// node that wide as well.
//
// Every child of a new node comes off the parse stack or out of one node built before, so no
// node is wider than the stack's entries plus the widest node so far. The guard watches both
// through the runtime's allocator: each stack entry is an allocation of the runtime's stack-node
// size (learnt once, by parsing 1,000 unclosed brackets), followed by address until it is freed,
// and a node of n children lives in one allocation of at least 8n bytes. When stack entries plus
// the widest allocation's 8-byte slots pass 50,000 the guard cancels the parse; the runtime sees
// the flag within 100 operations, each adding a few entries (about 100 past the limit here).
//
// Why this and not a linear pre-scan of the tokens refusing bracket nesting and prefix-operator
// runs past CPython's own limits: measured here over the standard library, such a scan runs at
// about 330 MB/s, some 1.5% of the parse, but it cannot make the fault unreachable. Lines of
// "if", of "... ...", of "x: ", runs of comments, and long assignment chains ending in an error
// each crashed the runtime without deep brackets or operator runs; no token rule short of
// counting every token bounds what error recovery keeps. The guard follows what the runtime
// actually builds, whatever the input; its cost, a few comparisons per allocation while a parse
// runs, is about 1% more instructions over the parser benchmark.
//
// The price: text whose parse grows that deep is refused even where CPython accepts it (a
// module-level run of some 50,000 comment lines, an assignment chain of 25,000 targets).
#include <tree_sitter/api.h>

#include <string_view>

namespace nurvex::pysource {

struct GuardedParse {
  TSTree* tree;   // null when the parse was cancelled
  bool too_deep;  // the guard cancelled it (otherwise the parser's time budget did)
};

// Puts the guard's allocator in place, once per process. The runtime keeps its allocator in
// plain globals, so this must happen before a parser is made while another thread may be
// making one: parse() calls it first. parse_guarded calls it too.
void install_stack_guard();

// Runs ts_parser_parse_string over `text` with the guard armed on this thread.
GuardedParse parse_guarded(TSParser* parser, std::string_view text);

}  // namespace nurvex::pysource
