/*
 * Turns formula text into a straight list of kernel calls over numbered scratch buffers. The lexer
 * cuts the text into tokens, and the parser walks them by precedence, building a graph that folds
 * constants and stores equal subtrees once. Emission then keeps what the root reaches, merges some
 * patterns into single loops and hands out buffers, reusing each after its last reader. Node ids
 * carry the order throughout: a child is interned before its parent, so rising ids are a valid
 * order of evaluation. Errors travel as thrown SyntaxError values and end as a status, an offset
 * and a message.
 */
#include "platform/imgproc/formula.h"

#include "platform/imgproc/kernels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace quel::imgproc {
namespace {

// ---------------------------------------------------------------------------------------------
// Expression graph with shared equal subtrees.

struct Node {
  // Fields a node does not use must keep these defaults, because Intern compares every field: a
  // stray value would make two equal nodes look different.
  Op op = Op::kConst;
  int a = -1, b = -1, c = -1;
  double value = 0.0;
  int input = -1;
};

class Graph {
 public:
  int Const(double v) {
    Node n;
    n.value = v;
    return Intern(n);
  }
  int Input(int k) {
    Node n;
    n.op = Op::kInput;
    n.input = k;
    return Intern(n);
  }
  // Returns an existing node where it can, so the result may be a constant, an operand or an older
  // equal node, not a fresh one with this op. Callers must read the op back from the graph instead
  // of assuming it.
  int Make(Op op, int a, int b = -1, int c = -1) {
    const int arity = Arity(op);
    bool allConst = IsConst(a) && (arity < 2 || IsConst(b)) && (arity < 3 || IsConst(c));
    if (allConst) {
      // Folding goes bottom-up as the parser builds: in 2 * 3 + I1 the product is already the
      // constant 6 when the sum is made.
      return Const(Apply(op, nodes_[a].value, arity > 1 ? nodes_[b].value : 0.0,
                         arity > 2 ? nodes_[c].value : 0.0));
    }
    // Identities that are exact in IEEE arithmetic (x + 0 is not: -0 + 0 is +0).
    if ((op == Op::kMul || op == Op::kDiv) && IsConstValue(b, 1.0)) return a;
    if (op == Op::kMul && IsConstValue(a, 1.0)) return b;
    // The sign test matters because -0.0 == 0.0: x - (-0) equals x + 0, which turns x = -0 into
    // +0, so only a subtracted +0 may be dropped.
    if (op == Op::kSub && IsConstValue(b, 0.0) && !std::signbit(nodes_[b].value)) return a;
    // The branch not chosen stays in the graph without a reader from here; Emit leaves out nodes
    // that the root does not reach.
    if (op == Op::kIf && IsConst(a)) return IsTrue(nodes_[a].value) ? b : c;
    Node n;
    n.op = op;
    n.a = a;
    n.b = b;
    n.c = c;
    return Intern(n);
  }
  // The reference points into a vector, so it goes stale as soon as another node is added. The
  // emitting code can hold such references because the graph no longer grows by then.
  const Node& at(int i) const { return nodes_[i]; }
  int size() const { return static_cast<int>(nodes_.size()); }
  bool IsConst(int i) const { return nodes_[i].op == Op::kConst; }

 private:
  bool IsConstValue(int i, double v) const { return IsConst(i) && nodes_[i].value == v; }

  int Intern(const Node& n) {
    std::uint64_t bits = 0;
    // The key holds the bit pattern, not the double: +0 and -0 stay two constants, and a NaN,
    // which has no place in the ordering of doubles, still finds its own entry.
    std::memcpy(&bits, &n.value, sizeof bits);
    auto key = std::make_tuple(static_cast<int>(n.op), n.a, n.b, n.c, n.input, bits);
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    nodes_.push_back(n);
    const int id = static_cast<int>(nodes_.size()) - 1;
    index_.emplace(key, id);
    return id;
  }

  std::vector<Node> nodes_;
  std::map<std::tuple<int, int, int, int, int, std::uint64_t>, int> index_;
};

// ---------------------------------------------------------------------------------------------
// Lexer and recursive-descent parser.

enum class Tok {
  kEnd, kNumber, kName, kLParen, kRParen, kComma,
  kPlus, kMinus, kStar, kSlash, kEq, kNe, kLt, kGt, kLe, kGe
};

struct Token {
  Tok kind = Tok::kEnd;
  std::size_t offset = 0;
  std::size_t length = 0;
  double number = 0.0;
  std::string name;  // upper-cased
};

struct SyntaxError {
  std::size_t offset;
  std::string message;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The list ends with a kEnd token whose offset is the text length. The parser looks ahead without
// a bounds check and relies on that last token to stop it.
std::vector<Token> Lex(const std::string& s) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && IsBlank(s[i])) ++i;
    Token t;
    t.offset = i;
    if (i >= n) {
      out.push_back(t);
      return out;
    }
    const char c = s[i];
    // A point starts a number only when a digit follows, so .5 is a number and a lone point is an
    // unexpected character. A sign is never part of the literal; ParseUnary deals with it.
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
      std::size_t j = i;
      while (j < n && IsDigit(s[j])) ++j;
      if (j < n && s[j] == '.') {
        ++j;
        while (j < n && IsDigit(s[j])) ++j;
      }
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        // The exponent is taken only when it has a digit: 2e+3 is one number, while 2e+ is the
        // number 2, the name E and a plus, which the parser then rejects.
        if (k < n && IsDigit(s[k])) {
          while (k < n && IsDigit(s[k])) ++k;
          j = k;
        }
      }
      // from_chars does not depend on the locale's decimal mark.
      auto r = std::from_chars(s.data() + i, s.data() + j, t.number);
      if (r.ec == std::errc::result_out_of_range) {
        t.number = HUGE_VAL;  // a literal beyond double range reads as infinity
      } else if (r.ec != std::errc() || r.ptr != s.data() + j) {
        throw SyntaxError{i, "malformed number"};
      }
      t.kind = Tok::kNumber;
      t.length = j - i;
      i = j;
    } else if (IsAlpha(c)) {
      std::size_t j = i;
      while (j < n && (IsAlpha(s[j]) || IsDigit(s[j]))) t.name.push_back(Upper(s[j++]));
      t.kind = Tok::kName;
      t.length = j - i;
      i = j;
    } else {
      t.length = 1;
      switch (c) {
        case '(': t.kind = Tok::kLParen; break;
        case ')': t.kind = Tok::kRParen; break;
        case ',': t.kind = Tok::kComma; break;
        case '+': t.kind = Tok::kPlus; break;
        case '-': t.kind = Tok::kMinus; break;
        case '*': t.kind = Tok::kStar; break;
        case '/': t.kind = Tok::kSlash; break;
        case '=': t.kind = Tok::kEq; break;
        case '<':
          t.kind = Tok::kLt;
          // The longer operator wins when its characters touch: a<=b holds one operator, while a<
          // =b holds two and fails in the parser.
          if (i + 1 < n && s[i + 1] == '=') t.kind = Tok::kLe, t.length = 2;
          else if (i + 1 < n && s[i + 1] == '>') t.kind = Tok::kNe, t.length = 2;
          break;
        case '>':
          t.kind = Tok::kGt;
          if (i + 1 < n && s[i + 1] == '=') t.kind = Tok::kGe, t.length = 2;
          break;
        default:
          throw SyntaxError{i, std::string("unexpected character '") + c + "'"};
      }
      i += t.length;
    }
    out.push_back(std::move(t));
  }
}

class Parser {
 public:
  // Lexing happens here, so construction itself can throw SyntaxError. The text and the graph are
  // held by reference and must outlive the parser.
  Parser(const std::string& text, int inputCount, Graph& g)
      : text_(text), tokens_(Lex(text)), inputCount_(inputCount), g_(g) {}

  int ParseAll() {
    if (Peek().kind == Tok::kEnd) throw SyntaxError{Peek().offset, "empty formula"};
    const int root = ParseOr();
    // A complete expression followed by anything else is an error: 2 3 stops at the 3, and a stray
    // closing parenthesis is caught here too.
    if (Peek().kind != Tok::kEnd) throw SyntaxError{Peek().offset, "unexpected " + Describe(Peek())};
    return root;
  }

  // First input token outside 1..inputCount, if any.
  bool hasBadInput() const { return badInput_; }
  std::size_t badInputOffset() const { return badInputOffset_; }
  std::string badInputMessage() const { return badInputMessage_; }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  const Token& Next() { return tokens_[pos_++]; }
  bool IsName(const Token& t, const char* name) const {
    return t.kind == Tok::kName && t.name == name;
  }

  std::string Describe(const Token& t) const {
    if (t.kind == Tok::kEnd) return "end of formula";
    return "'" + text_.substr(t.offset, t.length) + "'";
  }

  void Expect(Tok kind, const char* what) {
    if (Peek().kind != kind) {
      throw SyntaxError{Peek().offset, std::string("expected ") + what + ", found " +
                                           Describe(Peek())};
    }
    ++pos_;
  }

  // Nesting is bounded so that a hostile text cannot exhaust the stack.
  struct DepthGuard {
    DepthGuard(Parser& p, std::size_t offset) : p_(p) {
      // If this throws, the destructor does not run and depth_ stays one too high; the error ends
      // the parse, so the count is not used again.
      if (++p_.depth_ > kMaxDepth) throw SyntaxError{offset, "formula nested too deeply"};
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };
  // ParseOr and ParseUnary each take a level, so a pair of parentheses costs two: 255 nested pairs
  // around a number reach 512 and pass, and 256 fail. Long chains such as a + b + c are loops and
  // add no depth.
  static constexpr int kMaxDepth = 512;

  // Lowest precedence level. Parentheses and function arguments come back in here, so a full
  // logical expression may stand in either place.
  int ParseOr() {
    DepthGuard guard(*this, Peek().offset);
    int left = ParseAnd();
    while (IsName(Peek(), "OR")) {
      ++pos_;
      left = g_.Make(Op::kOr, left, ParseAnd());
    }
    return left;
  }

  int ParseAnd() {
    int left = ParseComparison();
    while (IsName(Peek(), "AND")) {
      ++pos_;
      left = g_.Make(Op::kAnd, left, ParseComparison());
    }
    return left;
  }

  static bool ComparisonOp(Tok k, Op* op) {
    switch (k) {
      case Tok::kEq: *op = Op::kEq; return true;
      case Tok::kNe: *op = Op::kNe; return true;
      case Tok::kLt: *op = Op::kLt; return true;
      case Tok::kGt: *op = Op::kGt; return true;
      case Tok::kLe: *op = Op::kLe; return true;
      case Tok::kGe: *op = Op::kGe; return true;
      default: return false;
    }
  }

  // a < x < b (any comparison operators) is read as (a < x) AND (x < b); a parenthesised
  // comparison is an ordinary operand, so (a < x) < b compares a truth value with b.
  int ParseComparison() {
    int left = ParseSum();
    int result = -1;
    Op op;
    while (ComparisonOp(Peek().kind, &op)) {
      ++pos_;
      const int right = ParseSum();
      const int link = g_.Make(op, left, right);
      // Links pile up from the left: 1 < x < 5 gives AND(1 < x, x < 5), and a third comparison
      // wraps that in another AND. The middle operand is parsed once and both links share its
      // node.
      result = result < 0 ? link : g_.Make(Op::kAnd, result, link);
      // The right operand, not the truth value, becomes the left side of the next link.
      left = right;
    }
    return result < 0 ? left : result;
  }

  // operand { (t1 | t2) operand }, left-associative.
  int ParseLeftAssociative(int (Parser::*operand)(), Tok t1, Op o1, Tok t2, Op o2) {
    int left = (this->*operand)();
    while (Peek().kind == t1 || Peek().kind == t2) {
      // The operator has to be consumed before the operand is parsed, hence the separate
      // statement. With the loop, 8 - 3 - 2 becomes (8 - 3) - 2 = 3.
      const Op op = Next().kind == t1 ? o1 : o2;
      left = g_.Make(op, left, (this->*operand)());
    }
    return left;
  }

  int ParseSum() {
    return ParseLeftAssociative(&Parser::ParseProduct, Tok::kPlus, Op::kAdd, Tok::kMinus, Op::kSub);
  }

  int ParseProduct() {
    return ParseLeftAssociative(&Parser::ParseUnary, Tok::kStar, Op::kMul, Tok::kSlash, Op::kDiv);
  }

  // A sign binds tighter than * and /, so -a * b is (-a) * b. Signs may repeat, as in 2 - -3, and
  // each one takes a depth level because it recurses.
  int ParseUnary() {
    DepthGuard guard(*this, Peek().offset);
    if (Peek().kind == Tok::kMinus) {
      ++pos_;
      return g_.Make(Op::kNeg, ParseUnary());
    }
    if (Peek().kind == Tok::kPlus) {
      ++pos_;
      return ParseUnary();
    }
    return ParsePrimary();
  }

  int ParsePrimary() {
    // The token is consumed whatever its kind, kEnd included, and the default case throws before
    // anyone can look past the end. The reference stays valid through nested parsing because
    // tokens_ does not change after construction.
    const Token& t = Next();
    switch (t.kind) {
      case Tok::kNumber:
        return g_.Const(t.number);
      case Tok::kLParen: {
        const int inner = ParseOr();
        Expect(Tok::kRParen, "')'");
        return inner;
      }
      case Tok::kName:
        return ParseName(t);
      default:
        throw SyntaxError{t.offset, "unexpected " + Describe(t)};
    }
  }

  int ParseName(const Token& t) {
    const std::string& name = t.name;
    // The digits-only test keeps IF out of this branch, and a name such as I1A falls through to
    // the unknown-name error.
    if (name.size() > 1 && name[0] == 'I' &&
        std::all_of(name.begin() + 1, name.end(), IsDigit)) {
      // Read the whole digit run: I10 is input 10, not I1 followed by 0.
      int k = 0;
      // The loop stops once k has passed kMaxInputs, so a long run of digits cannot keep growing
      // it. Leading zeros are harmless: I01 is input 1, while I0 gives 0 and is refused.
      for (std::size_t i = 1; i < name.size() && k <= kMaxInputs; ++i) k = k * 10 + (name[i] - '0');
      if (k < 1 || k > inputCount_) {
        if (!badInput_) {
          badInput_ = true;
          badInputOffset_ = t.offset;
          badInputMessage_ = "input " + text_.substr(t.offset, t.length) + " is not among the " +
                             std::to_string(inputCount_) + " inputs";
        }
        // The zero only lets parsing go on, so a syntax error further along is reported in
        // preference to the bad input. Compile discards the graph when badInput_ is set.
        return g_.Const(0.0);
      }
      // Inputs count from 1 in the text and from 0 in the graph and the program.
      return g_.Input(k - 1);
    }
    struct Function {
      const char* name;
      Op op;
      int minArgs, maxArgs;
    };
    static const Function kFunctions[] = {
        {"IF", Op::kIf, 3, 3},     {"ABS", Op::kAbs, 1, 1},   {"SQRT", Op::kSqrt, 1, 1},
        {"EXP", Op::kExp, 1, 1},   {"LOG", Op::kLog, 1, 1},   {"MIN", Op::kMin, 2, 1 << 20},
        {"MAX", Op::kMax, 2, 1 << 20}, {"POW", Op::kPow, 2, 2},
    };
    for (const Function& f : kFunctions) {
      if (name != f.name) continue;
      if (Peek().kind != Tok::kLParen) {
        throw SyntaxError{Peek().offset, "expected '(' after " + name};
      }
      ++pos_;
      // At least one argument is parsed before any counting, so ABS() fails on its closing
      // parenthesis as an unexpected token, not with the argument-count message.
      std::vector<int> args{ParseOr()};
      while (Peek().kind == Tok::kComma) {
        ++pos_;
        args.push_back(ParseOr());
      }
      const std::size_t close = Peek().offset;
      Expect(Tok::kRParen, "',' or ')'");
      const int count = static_cast<int>(args.size());
      if (count < f.minArgs || count > f.maxArgs) {
        throw SyntaxError{close, name + " takes " + std::to_string(f.minArgs) +
                                     (f.minArgs == f.maxArgs ? "" : " or more") + " arguments"};
      }
      if (f.op == Op::kIf) return g_.Make(Op::kIf, args[0], args[1], args[2]);
      if (count == 1) return g_.Make(f.op, args[0]);
      int acc = args[0];
      // Longer lists become a chain of two-operand nodes: MIN(a, b, c) is MIN(MIN(a, b), c).
      for (int i = 1; i < count; ++i) acc = g_.Make(f.op, acc, args[i]);
      return acc;
    }
    throw SyntaxError{t.offset, "unknown name '" + text_.substr(t.offset, t.length) + "'"};
  }

  const std::string& text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int inputCount_;
  Graph& g_;
  bool badInput_ = false;
  std::size_t badInputOffset_ = 0;
  std::string badInputMessage_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Code generation: reachable nodes in creation order (children precede parents), scratch
// buffers reused after their last reader.

bool IsComparison(Op op) { return op >= Op::kEq && op <= Op::kGe; }

// The comparison with its operands swapped: k < x is x > k, for every double.
Op Mirrored(Op op) {
  // Equality and inequality read the same both ways, so they fall to the default unchanged.
  switch (op) {
    case Op::kLt: return Op::kGt;
    case Op::kGt: return Op::kLt;
    case Op::kLe: return Op::kGe;
    case Op::kGe: return Op::kLe;
    default: return op;
  }
}

// One instruction before buffers are given out: the nodes it reads as arrays (-1 for none) and
// the constants beside them.
struct Step {
  int node = -1;  // the node whose value it computes
  Kernel kernel = nullptr;
  // For each position, either reads names a node or values holds the constant. Fused loops give
  // the positions meanings of their own, which FindFilledRatio relies on.
  int reads[3] = {-1, -1, -1};
  double values[3] = {0, 0, 0};
  // The fused loop it runs, where it runs one of the two a FilledRatio is made of.
  enum class Shape { kOther, kClampedRatio, kIfEitherEquals } shape = Shape::kOther;
  // Set for the clamped ratio alone; in other steps these two fields keep their defaults and mean
  // nothing.
  Op cmp{};
  bool constantFirst = true;
};

class Compiler {
 public:
  static void Emit(const Graph& g, int root, Program& p) {
    std::vector<char> live(g.size(), 0);
    std::vector<int> uses(g.size(), 0);
    live[root] = 1;
    // Parents have higher ids than their children, so one backward sweep settles each node before
    // its children are visited. uses counts operand positions, not distinct readers: I1 * I1 gives
    // I1 two.
    for (int i = g.size() - 1; i >= 0; --i) {
      if (!live[i]) continue;
      const Node& n = g.at(i);
      for (int child : {n.a, n.b, n.c}) {
        if (child >= 0) live[child] = 1, ++uses[child];
      }
    }
    // Steps in creation order (children precede parents); a node folded into its only reader's
    // fused loop has no step of its own.
    std::vector<char> folded(g.size(), 0);
    std::vector<Step> steps;
    for (int i = 0; i < g.size(); ++i) {
      const Node& n = g.at(i);
      if (!live[i] || n.op == Op::kConst || n.op == Op::kInput) continue;
      steps.push_back(Plain(g, i));
      // Children were planned earlier, so fusing can only mark steps already in the list. Those
      // stay there, flagged, and the later loops must skip them.
      Fuse(g, uses, steps.back(), folded);
    }
    std::vector<int> lastUse(g.size(), -1);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // A folded step must not count as a reader: the fused step reads the operands itself, later,
      // and their buffers have to last until then.
      if (folded[steps[k].node]) continue;
      for (int read : steps[k].reads) {
        if (read >= 0) lastUse[read] = static_cast<int>(k);
      }
    }
    lastUse[root] = static_cast<int>(steps.size());  // the result outlives every instruction

    std::vector<int> slotOf(g.size(), -1);
    std::vector<int> freeSlots;
    auto take = [&]() {
      if (!freeSlots.empty()) {
        const int s = freeSlots.back();
        freeSlots.pop_back();
        return s;
      }
      return p.slotCount_++;
    };
    std::fill(std::begin(p.inputSlot_), std::end(p.inputSlot_), -1);
    // Inputs are filled before the first instruction, so each holds a buffer from the start.
    for (int i = 0; i < g.size(); ++i) {
      if (live[i] && g.at(i).op == Op::kInput) {
        // In (I1 - I2) * 2 the inputs get buffers 0 and 1. The subtraction frees both and writes
        // to 1, the last one freed; the product reads 1, frees it and writes to it again. Two
        // buffers are enough.
        slotOf[i] = take();
        p.inputSlot_[g.at(i).input] = slotOf[i];
      }
    }
    for (int k = 0; k < kMaxInputs; ++k) {
      if (p.inputSlot_[k] >= 0) p.usedInputs_.push_back(k);
    }
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const Step& st = steps[k];
      if (folded[st.node]) continue;
      Instruction ins;
      Operand* ops[3] = {&ins.x, &ins.y, &ins.z};
      for (int j = 0; j < 3; ++j) {
        ops[j]->slot = st.reads[j] >= 0 ? slotOf[st.reads[j]] : -1;
        ops[j]->value = st.values[j];
      }
      ins.kernel = st.kernel;
      // Operands read for the last time free their buffers first: the kernels are element-wise,
      // so writing the result over an operand is safe.
      for (int read : st.reads) {
        if (read >= 0 && lastUse[read] == static_cast<int>(k)) {
          // A node read twice by one step, as in I1 * I1, must be freed once: a second entry would
          // later give the same buffer to two live values.
          if (std::find(freeSlots.begin(), freeSlots.end(), slotOf[read]) == freeSlots.end()) {
            freeSlots.push_back(slotOf[read]);
          }
        }
      }
      slotOf[st.node] = take();
      ins.out = slotOf[st.node];
      p.code_.push_back(ins);
    }
    // A constant formula such as 2 + 3 has no instructions and its result is the value 5. For a
    // bare I1 there are none either, and the result is the input's own buffer.
    if (g.IsConst(root)) {
      p.result_.value = g.at(root).value;
    } else {
      p.result_.slot = slotOf[root];
    }
    FindFilledRatio(g, steps, folded, p);
  }

 private:
  // The node's own loop over its children.
  static Step Plain(const Graph& g, int i) {
    const Node& n = g.at(i);
    Step st;
    st.node = i;
    const int children[3] = {n.a, n.b, n.c};
    for (int j = 0; j < 3; ++j) {
      if (children[j] < 0) continue;
      if (g.IsConst(children[j])) {
        st.values[j] = g.at(children[j]).value;
      } else {
        st.reads[j] = children[j];
      }
    }
    // The kernel is picked by which operands are arrays, so it has to match the reads set just
    // above.
    st.kernel = PickKernel(n.op, st.reads[0] >= 0, st.reads[1] >= 0, st.reads[2] >= 0);
    return st;
  }

  // A comparison of an array with a constant, as (op, array node, constant); false otherwise.
  static bool CompareWithConstant(const Graph& g, int id, Op* op, int* array, double* constant) {
    const Node& c = g.at(id);
    if (!IsComparison(c.op)) return false;
    if (!g.IsConst(c.a) && g.IsConst(c.b)) {
      *op = c.op, *array = c.a, *constant = g.at(c.b).value;
      return true;
    }
    // Swapping the sides puts the array first: 5 < I1 comes back as I1 > 5. Two constants cannot
    // meet here, since Make has already folded them.
    if (g.IsConst(c.a) && !g.IsConst(c.b)) {
      *op = Mirrored(c.op), *array = c.b, *constant = g.at(c.a).value;
      return true;
    }
    return false;
  }

  // IF(cmp(d, c), v, k * (d / s)) with d = a - b and s = a + b, read by nothing else: the
  // normalized difference of the vegetation and water products in one loop.
  static bool FuseClampedRatio(const Graph& g, const std::vector<int>& uses, Step& st,
                               std::vector<char>& folded) {
    const Node& n = g.at(st.node);
    // The exact count proves that no other node needs the value. d must have two readers, the test
    // and the division, because interning made both mentions of a - b one node.
    auto only = [&](int id, int readers) { return id >= 0 && !g.IsConst(id) && uses[id] == readers; };
    if (!only(n.a, 1) || !g.IsConst(n.b) || !only(n.c, 1)) return false;
    const Node& test = g.at(n.a);
    if (!IsComparison(test.op) || !g.IsConst(test.b) || g.at(test.a).op != Op::kSub) return false;
    const int d = test.a;
    const Node& mul = g.at(n.c);
    if (mul.op != Op::kMul) return false;
    const bool constantFirst = g.IsConst(mul.a);
    const int k = constantFirst ? mul.a : mul.b, div = constantFirst ? mul.b : mul.a;
    if (!g.IsConst(k) || !only(div, 1) || g.at(div).op != Op::kDiv) return false;
    const Node& q = g.at(div);
    if (q.a != d || !only(d, 2) || !only(q.b, 1) || g.at(q.b).op != Op::kAdd) return false;
    const Node& diff = g.at(d);
    const Node& sum = g.at(q.b);
    // Operands must match in order as well: a - b over b + a is left to the other loops.
    if (sum.a != diff.a || sum.b != diff.b || g.IsConst(diff.a) || g.IsConst(diff.b)) return false;
    st.kernel = PickFused(constantFirst ? Fused::kClampedRatio : Fused::kClampedRatioScaledLast,
                          test.op, false, false);
    st.shape = Step::Shape::kClampedRatio;
    st.cmp = test.op;
    st.constantFirst = constantFirst;
    // Positions are now a with the limit, b with the clamp value, and the scale alone in the
    // third. For IF(I1 - I2 < 0, 0, 100 * ((I1 - I2) / (I1 + I2))) the constants are 0, 0 and 100;
    // inputs 3 and 1 give 100 * (2 / 4) = 50.
    st.reads[0] = diff.a, st.values[0] = g.at(test.b).value;
    st.reads[1] = diff.b, st.values[1] = g.at(n.b).value;
    st.reads[2] = -1, st.values[2] = g.at(k).value;
    for (int id : {n.a, n.c, div, d, q.b}) folded[id] = 1;
    return true;
  }

  // The program is one FilledRatio when its only two instructions are the fill test over the
  // clamped ratio, every operand of both an input.
  static void FindFilledRatio(const Graph& g, const std::vector<Step>& steps,
                              const std::vector<char>& folded, Program& p) {
    std::vector<const Step*> kept;
    for (const Step& st : steps) {
      if (!folded[st.node]) kept.push_back(&st);
    }
    if (kept.size() != 2) return;
    const Step& ratio = *kept[0];
    const Step& fill = *kept[1];
    auto input = [&](int id) { return id >= 0 && g.at(id).op == Op::kInput; };
    // The third read ties the two together: the fill test must pass on the ratio's own result.
    // Step order guarantees that the ratio comes first in kept.
    if (ratio.shape != Step::Shape::kClampedRatio || fill.shape != Step::Shape::kIfEitherEquals ||
        fill.reads[2] != ratio.node || !input(ratio.reads[0]) || !input(ratio.reads[1]) ||
        !input(fill.reads[0]) || !input(fill.reads[1])) {
      return;
    }
    FilledRatio& r = p.filledRatio_;
    // These are input numbers, not buffer slots, unlike the operands in the instructions.
    r.fillInput[0] = g.at(fill.reads[0]).input, r.fill[0] = fill.values[0];
    r.fillInput[1] = g.at(fill.reads[1]).input, r.fill[1] = fill.values[1];
    r.fillValue = fill.values[2];
    r.x = g.at(ratio.reads[0]).input, r.y = g.at(ratio.reads[1]).input;
    r.cmp = ratio.cmp;
    r.limit = ratio.values[0], r.clampValue = ratio.values[1], r.scale = ratio.values[2];
    r.scaleFirst = ratio.constantFirst;
    // The ordinary instructions stay in the program beside this description, so Evaluate works
    // with or without it.
    p.hasFilledRatio_ = true;
  }

  // Replaces the step by a fused loop where its children allow, marking the children it takes
  // in. Only a child read by this node alone is taken in: others need their own values.
  static void Fuse(const Graph& g, const std::vector<int>& uses, Step& st,
                   std::vector<char>& folded) {
    const Node& n = g.at(st.node);
    auto alone = [&](int id) { return id >= 0 && uses[id] == 1 && !g.IsConst(id); };
    Op cmp;
    int array;
    double constant;
    // The largest pattern is tried first. Its test is also a comparison with a constant, so the
    // plain compare-and-choose fusion below would otherwise claim it.
    if (n.op == Op::kIf && FuseClampedRatio(g, uses, st, folded)) return;
    if (n.op == Op::kIf && alone(n.a) && g.at(n.a).op == Op::kOr && g.IsConst(n.b) &&
        !g.IsConst(n.c)) {
      // The OR's own step already took in its two equality tests, or it could not.
      const Node& o = g.at(n.a);
      Op opA, opB;
      int arrayA, arrayB;
      double constA, constB;
      if (o.a != o.b && alone(o.a) && alone(o.b) && g.at(o.a).op == Op::kEq &&
          g.at(o.b).op == Op::kEq && CompareWithConstant(g, o.a, &opA, &arrayA, &constA) &&
          CompareWithConstant(g, o.b, &opB, &arrayB, &constB)) {
        st.kernel = PickFused(Fused::kIfEitherEquals, Op::kEq, false, false);
        st.shape = Step::Shape::kIfEitherEquals;
        st.reads[0] = arrayA, st.values[0] = constA;
        st.reads[1] = arrayB, st.values[1] = constB;
        st.reads[2] = n.c, st.values[2] = g.at(n.b).value;
        // The OR may already be a fused step with both tests folded; its own step is dropped now
        // as well, leaving one loop for four nodes.
        folded[n.a] = folded[o.a] = folded[o.b] = 1;
        return;
      }
    }
    if (n.op == Op::kIf && alone(n.a) && CompareWithConstant(g, n.a, &cmp, &array, &constant)) {
      st.kernel = PickFused(Fused::kIfCompare, cmp, st.reads[1] >= 0, st.reads[2] >= 0);
      // Only the first operand changes, from the test's node to the array it compared; the two
      // branches stay as Plain set them.
      st.reads[0] = array, st.values[0] = constant;
      folded[n.a] = 1;
      return;
    }
    if (n.op == Op::kOr && n.a != n.b && alone(n.a) && alone(n.b) && g.at(n.a).op == Op::kEq &&
        g.at(n.b).op == Op::kEq) {
      Op opA, opB;
      int arrayA, arrayB;
      double constA, constB;
      if (CompareWithConstant(g, n.a, &opA, &arrayA, &constA) &&
          CompareWithConstant(g, n.b, &opB, &arrayB, &constB)) {
        st.kernel = PickFused(Fused::kEitherEquals, Op::kEq, false, false);
        st.reads[0] = arrayA, st.values[0] = constA;
        st.reads[1] = arrayB, st.values[1] = constB;
        folded[n.a] = folded[n.b] = 1;
      }
      return;
    }
    if (n.op == Op::kMul) {
      const bool constantFirst = g.IsConst(n.a);
      const int div = constantFirst ? n.b : n.a;
      const int k = constantFirst ? n.a : n.b;
      if (!g.IsConst(k) || !alone(div) || g.at(div).op != Op::kDiv) return;
      const Node& d = g.at(div);
      if (g.IsConst(d.a) || g.IsConst(d.b)) return;
      st.kernel = PickFused(constantFirst ? Fused::kScaledDivide : Fused::kDivideScaled, Op::kDiv,
                            false, false);
      st.reads[0] = d.a, st.reads[1] = d.b, st.reads[2] = -1;
      // Plain left the factor at its place in the product, but both first positions now hold
      // arrays. For 100 * (I1 / I2) the 100 moves from values[0] to values[2].
      st.values[0] = st.values[1] = 0, st.values[2] = g.at(k).value;
      folded[div] = 1;
    }
  }
};

// The caller must fill the input buffers before every call, because an instruction may write over
// an input after its last read. There are no jumps: both branches of an IF are computed for all n
// elements, and the kernel picks between them.
void Program::Evaluate(int n, double* const* slots) const {
  for (const Instruction& ins : code_) {
    ins.kernel(n, ins.x.slot >= 0 ? slots[ins.x.slot] : nullptr, ins.x.value,
               ins.y.slot >= 0 ? slots[ins.y.slot] : nullptr, ins.y.value,
               ins.z.slot >= 0 ? slots[ins.z.slot] : nullptr, ins.z.value, slots[ins.out]);
  }
}

CompileResult Compile(const std::string& text, int inputCount) {
  CompileResult r;
  Graph g;
  try {
    Parser parser(text, inputCount, g);
    const int root = parser.ParseAll();
    // Checked only after the whole text has parsed, and before Emit, so on either kind of error
    // the program in the result stays as it was constructed.
    if (parser.hasBadInput()) {
      r.status = CompileStatus::kBadInput;
      r.errorOffset = parser.badInputOffset();
      r.message = parser.badInputMessage();
      return r;
    }
    Compiler::Emit(g, root, r.program);
  } catch (const SyntaxError& e) {
    r.status = CompileStatus::kParseError;
    r.errorOffset = e.offset;
    r.message = e.message;
  }
  return r;
}

}  // namespace quel::imgproc
