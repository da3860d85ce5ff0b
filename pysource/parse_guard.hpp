#pragma once
// Bounds one run of tree-sitter's parser by what the text makes it do, never by time, so that a
// text always gives the same result: a guard against the runtime's heap-corrupting fault, and a
// budget of work.
//
// The guard keeps Debian's tree-sitter runtime (0.20.7) away from its heap-corrupting fault. The
// runtime stores a node's child count in 16 bits, so a node built with 65,535 children or more
// corrupts the heap. Error recovery builds such nodes: at the end of the input it wraps the whole
// parse stack into one ERROR node (70,000 unclosed "(" or prefix "-", 70,000 lines of "if", a
// 35,000 long "a = a = ..." chain ending in an error), and each recovery folds the ERROR below it
// into the new one (lines of "... ..."); a valid module with 65,535 comment lines in a row gets a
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
//
// The budget: error recovery on junk costs tree-sitter up to some fifty times the work of valid
// code (3 MB of random text took minutes), most of it allocating and copying the children of
// error nodes. A parse counts its work as the runtime's lexer calls plus its allocations, each
// allocation weighing one unit more per 64 bytes, and is cancelled once the parses of one text
// (as written and respelled) have done 2^20 units plus 32 per byte of it. Valid code takes at
// most some 12 units per byte (lines of brackets nested 199 deep; whole libraries 1 to 5), and
// its two parses together less than 32, so every file CPython reads stays inside the budget, on
// any machine and under any load.
#include <tree_sitter/api.h>

#include <string_view>

namespace nurvex::pysource {

struct GuardedParse {
  enum class Stop {
    None,        // the parse ran to its end
    TooDeep,     // the guard cancelled it
    TooMuchWork  // its budget of work ran out
  };
  TSTree* tree;  // null when the parse was cancelled
  Stop stop;
};

// Puts the guard's allocator in place, once per process. The runtime keeps its allocator in
// plain globals, so this must happen before a parser is made while another thread may be
// making one: parse() calls it first. parse_guarded calls it too.
void install_parse_guard();

// The work that the parses of one text (as written and respelled) may do together.
std::uint64_t work_budget(std::size_t text_bytes);

// Runs ts_parser_parse_string over `text` with the guard armed on this thread and what is left
// of a budget of work, and takes the work done from it. A cancelled parse leaves the parser
// reset, ready for another text.
GuardedParse parse_guarded(TSParser* parser, std::string_view text, std::uint64_t& budget);

// Counts one call of the lexer in the parse armed on this thread, if any (the grammar's scanner
// wrapper calls it: the runtime calls the scanner first at every lexing).
void count_lexer_call();

}  // namespace nurvex::pysource
