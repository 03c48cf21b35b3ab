/*
 * Compiles level tests of the form SELECT * FROM table WHERE condition and evaluates them in
 * memory against a single record, answering Undecided wherever the result has to come from the
 * engine. Compile splits the statement into tokens and a recursive-descent parser turns the
 * condition into a tree of nodes held in a vector. SetRecord converts the record's values into
 * cells under the affinity of their columns, and Decide walks a test's tree over those cells.
 * Columns are fixed by the constructor, tests are addressed by the id Compile returned, and Decide
 * reports NoMatch until SetRecord has supplied an existing record.
 */
#include "placement/LevelConditions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>

namespace ardmark::placement {

namespace {

using store::FieldDef;
using store::FieldType;
using store::Value;

// The affinity of a column as the table file declares it: TEXT for C, M, D and T fields, REAL
// for N fields with decimals, INTEGER for the others.
enum class Affinity : std::uint8_t { None, Text, Integer, Real };

Affinity AffinityOf(const FieldDef& f) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo:
        case FieldType::Date:
        case FieldType::DateTime:
            return Affinity::Text;
        case FieldType::Numeric:
            return f.decimals > 0 ? Affinity::Real : Affinity::Integer;
        case FieldType::Integer:
        case FieldType::Logical:
            return Affinity::Integer;
    }
    // Reached by a type that no case names; such a column is treated as text.
    return Affinity::Text;
}

// A value as the engine holds it while it evaluates. Unknown: a conversion this evaluation
// leaves to the engine.
struct Cell {
    // The kind says which one of i, r and s holds the value; the others stay at zero or empty and
    // must not be read.
    enum Kind : std::uint8_t { Null, Int, Real, Text, Unknown } kind = Null;
    std::int64_t i = 0;
    double r = 0;
    // Not owned: it points into Impl::texts, Impl::cellText or, inside Compare, a local buffer, so
    // the cell must not outlive that storage.
    std::string_view s;

    static Cell OfInt(std::int64_t v) { return {Int, v, 0, {}}; }
    static Cell OfReal(double v) { return {Real, 0, v, {}}; }
    static Cell OfText(std::string_view v) { return {Text, 0, 0, v}; }
    static Cell Undecided() { return {Unknown, 0, 0, {}}; }
};

// Text the engine reads as a number: only plain digits are taken here (as an integer).
// A text without any digit is never a number. Anything else (signs, blanks, decimals,
// exponents) is left to the engine.
enum class Numeric { Integer, NotANumber, Unsure };

// Sets `out` only when the result is Integer. "007" gives 7, "abc" and the empty text give
// NotANumber, "-5", "1.5" and "12a" give Unsure.
Numeric ReadNumber(std::string_view s, std::int64_t& out) {
    // Eighteen digits reach at most 999999999999999999, which fits 64 bits, so from_chars below
    // cannot overflow. A text of 19 digits becomes Unsure.
    bool digits = !s.empty() && s.size() <= 18;
    bool anyDigit = false;
    for (char c : s) {
        bool d = c >= '0' && c <= '9';
        anyDigit = anyDigit || d;
        digits = digits && d;
    }
    // Tested before `digits`, because the empty text also has `digits` false and would otherwise
    // come out as Unsure.
    if (!anyDigit) return Numeric::NotANumber;
    if (!digits) return Numeric::Unsure;
    std::from_chars(s.data(), s.data() + s.size(), out);
    return Numeric::Integer;
}

// Numeric affinity applied to a value about to be compared.
Cell ToNumeric(Cell c) {
    // Numbers, NULL and Unknown pass unchanged, so callers still have to test for Unknown
    // afterwards.
    if (c.kind != Cell::Text) return c;
    std::int64_t v = 0;
    switch (ReadNumber(c.s, v)) {
        case Numeric::Integer:
            return Cell::OfInt(v);
        case Numeric::NotANumber:
            // A text such as "abc" stays text under numeric affinity; Compare then sorts it after
            // the numbers.
            return c;
        case Numeric::Unsure:
            break;
    }
    return Cell::Undecided();
}

// Integer against real, exactly: the extended type holds every 64-bit integer.
int CompareNumbers(const Cell& a, const Cell& b) {
    // Both cells must be Int or Real; Compare has dealt with NULL, Unknown and texts before it
    // calls this.
    if (a.kind == Cell::Int && b.kind == Cell::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    // Through double, 9007199254740993 would round to 9007199254740992 and compare equal to that
    // real.
    long double x = a.kind == Cell::Int ? static_cast<long double>(a.i) : a.r;
    long double y = b.kind == Cell::Int ? static_cast<long double>(b.i) : b.r;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Eval hands operators it does not name to Arithmetic, and Compare and Arithmetic each treat their
// last operator as the default. A new operator therefore needs its own case in Eval, or it would
// be computed as a division.
enum class Op : std::uint8_t {
    Column,
    Literal,
    Or,
    And,
    Not,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Between,
    NotBetween,
    Add,
    Sub,
    Mul,
    Div
};

// Operands are indexes into the nodes of the same test, and -1 marks an unused one. `c` is filled
// for BETWEEN and NOT BETWEEN, where b is the lower and c the upper bound. Operands are appended
// before the node that uses them, so the root is the last node added.
struct Node {
    Op op = Op::Literal;
    int a = -1, b = -1, c = -1;  // operand nodes; for a column, `a` is its position
    Cell value;                  // a literal's value
};

// The text is a view into the statement, so tokens are valid while the statement is. A String
// token keeps its quotes and its doubled inner quotes; Primary removes them.
struct Token {
    enum Kind { Word, Integer, Decimal, String, Symbol, End } kind = End;
    std::string_view text;
};

bool IdChar(char c) {
    // The cast matters: isalnum has undefined behaviour for a negative char, which bytes from 0x80
    // up can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The tokens of a statement; false when it holds anything this evaluation does not read
// (comments, quoted names, parameters, other operators, bytes outside ASCII).
bool Tokenize(std::string_view s, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() && IdChar(s[j]))
                ++j;
            // These bytes could continue the name for the engine. Ending the word here would split
            // one name in two, so the whole statement is refused.
            if (j < s.size() && (s[j] == '$' || static_cast<unsigned char>(s[j]) >= 0x80))
                return false;
            out.push_back({Token::Word, s.substr(i, j - i)});
            i = j;
        } else if (c >= '0' && c <= '9') {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
            Token::Kind kind = Token::Integer;
            if (j < s.size() && s[j] == '.') {
                size_t k = j + 1;
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])))
                    ++k;
                if (k == j + 1) return false;  // "40." is left to the engine
                j = k;
                kind = Token::Decimal;
            }
            // Refuses a number that runs on, such as "12abc", "1.2.3" or "1e5"; otherwise "1e5"
            // would become the number 1 followed by a word e5.
            if (j < s.size() && (IdChar(s[j]) || s[j] == '.' || s[j] == '$' ||
                                 static_cast<unsigned char>(s[j]) >= 0x80))
                return false;
            out.push_back({kind, s.substr(i, j - i)});
            i = j;
        } else if (c == '\'') {
            size_t j = i + 1;
            for (;;) {
                // The text ended without a closing quote.
                if (j >= s.size()) return false;
                if (s[j] == '\'') {
                    // A doubled quote stands for one quote inside the text, so 'O''Brien' is a
                    // single token and the scan goes on after the pair.
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back({Token::String, s.substr(i, j + 1 - i)});
            i = j + 1;
        } else {
            // Operators of two characters are tried first, or "<=" would be read as "<" and "=".
            // At the last character substr returns just one, which matches none of them.
            auto two = s.substr(i, 2);
            if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "==") {
                out.push_back({Token::Symbol, two});
                i += 2;
            } else if (two == "--" || two == "/*") {  // NOLINT(bugprone-branch-clone)
                return false;                         // a comment: the engine decides
            } else if (c == '(' || c == ')' || c == '*' || c == '/' || c == '+' || c == '-' ||
                       c == '<' || c == '>' || c == '=') {
                out.push_back({Token::Symbol, s.substr(i, 1)});
                ++i;
            } else {
                // Ends here for a semicolon, a comma, a double quote, a bar, a percent sign or a
                // number that starts with its point, such as ".5".
                return false;
            }
        }
    }
    // The parser relies on this closing token: it stops the loops, and it makes looking one token
    // past a word stay inside the vector.
    out.push_back({Token::End, {}});
    return true;
}

// `w` has to be given in upper case, because only the token's letters are raised before the
// comparison.
bool WordIs(const Token& t, std::string_view w) {
    if (t.kind != Token::Word || t.text.size() != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != w[i]) return false;
    return true;
}

bool SymbolIs(const Token& t, std::string_view s) {
    return t.kind == Token::Symbol && t.text == s;
}

}  // namespace

// State shared by the compiled tests and the current record. The fields, affinity, cells and
// cellText vectors run parallel, one entry per column in the order given to the constructor.
struct LevelConditions::Impl {
    struct Test {
        std::vector<Node> nodes;
        int root = -1;
    };

    std::vector<FieldDef> fields;
    std::vector<Affinity> affinity;
    // Tests are appended and not removed, so an id stays the index of its test.
    std::vector<Test> tests;
    // A deque keeps its elements in place when it grows at the end. In a vector a reallocation
    // would move the strings, and the views held by literals of short texts would dangle.
    std::deque<std::string> texts;  // literal and record texts the cells point into

    // The record.
    bool exists = false;
    bool covered = true;  // false: every test is left to the engine
    std::vector<Cell> cells;
    // Owns the text of the current record's cells. The vector keeps its size after construction,
    // and the next SetRecord overwrites the strings together with the cells that view them.
    std::vector<std::string> cellText;

    // Parsing, by the engine's precedence (lowest first): OR; AND; NOT; = == <> != BETWEEN;
    // < <= > >=; + -; * /. A failure (-1) leaves the test to the engine.
    struct Parser {
        Impl& impl;
        std::vector<Token> toks;
        size_t pos = 0;
        Test test;

        const Token& Peek() const { return toks[pos]; }
        // Returns an index rather than a pointer, as the vector may move its nodes when more are
        // added.
        int Add(Node n) {
            test.nodes.push_back(n);
            return static_cast<int>(test.nodes.size() - 1);
        }
        int Binary(Op op, int a, int b) {
            // Passes a failed operand upward as -1, which also ends the loop of the calling
            // method.
            if (a < 0 || b < 0) return -1;
            return Add({op, a, b, -1, {}});
        }

        int Or() {
            int left = And();
            while (left >= 0 && WordIs(Peek(), "OR")) {
                ++pos;
                left = Binary(Op::Or, left, And());
            }
            return left;
        }
        int And() {
            int left = Not();
            while (left >= 0 && WordIs(Peek(), "AND")) {
                ++pos;
                left = Binary(Op::And, left, Not());
            }
            return left;
        }
        // NOT takes a whole comparison, so NOT A = B means NOT (A = B). As an operand inside a
        // comparison, as in A = NOT B, the word reaches Primary and the test is not compiled.
        int Not() {
            if (!WordIs(Peek(), "NOT")) return Equality();
            ++pos;
            int x = Not();
            return x < 0 ? -1 : Add({Op::Not, x, -1, -1, {}});
        }
        // BETWEEN consumes its own AND here. In X BETWEEN 1 AND 5 AND Y = 2 the first AND belongs
        // to the range, and the method And sees just the second.
        int Equality() {
            int left = Relational();
            while (left >= 0) {
                const Token& t = Peek();
                Op op;
                if (SymbolIs(t, "=") || SymbolIs(t, "==")) {
                    op = Op::Eq;
                } else if (SymbolIs(t, "<>") || SymbolIs(t, "!=")) {
                    op = Op::Ne;
                } else if (WordIs(t, "BETWEEN") ||
                           (WordIs(t, "NOT") && WordIs(toks[pos + 1], "BETWEEN"))) {
                    op = WordIs(t, "NOT") ? Op::NotBetween : Op::Between;
                    // Steps over two words for NOT BETWEEN, one for BETWEEN.
                    pos += op == Op::NotBetween ? 2 : 1;
                    // The bounds are parsed one step tighter than equality, which stops them
                    // before the AND and before a following "=".
                    int low = Relational();
                    if (low < 0 || !WordIs(Peek(), "AND")) return -1;
                    ++pos;
                    int high = Relational();
                    if (high < 0) return -1;
                    left = Add({op, left, low, high, {}});
                    // Skips the shared advance below, because this branch has already consumed its
                    // tokens and added its node.
                    continue;
                } else {
                    break;
                }
                ++pos;
                left = Binary(op, left, Relational());
            }
            return left;
        }
        // Binds tighter than equality: A = B < C is read as A = (B < C).
        int Relational() {
            int left = Additive();
            while (left >= 0) {
                const Token& t = Peek();
                Op op;
                if (SymbolIs(t, "<"))
                    op = Op::Lt;
                else if (SymbolIs(t, "<="))
                    op = Op::Le;
                else if (SymbolIs(t, ">"))
                    op = Op::Gt;
                else if (SymbolIs(t, ">="))
                    op = Op::Ge;
                else
                    break;
                ++pos;
                left = Binary(op, left, Additive());
            }
            return left;
        }
        int Additive() {
            int left = Multiplicative();
            while (left >= 0 && (SymbolIs(Peek(), "+") || SymbolIs(Peek(), "-"))) {
                Op op = SymbolIs(Peek(), "+") ? Op::Add : Op::Sub;
                ++pos;
                left = Binary(op, left, Multiplicative());
            }
            return left;
        }
        int Multiplicative() {
            int left = Primary();
            while (left >= 0 && (SymbolIs(Peek(), "*") || SymbolIs(Peek(), "/"))) {
                Op op = SymbolIs(Peek(), "*") ? Op::Mul : Op::Div;
                ++pos;
                left = Binary(op, left, Primary());
            }
            return left;
        }
        int Primary() {
            const Token t = Peek();
            // Advances past the End token too. That case returns -1, and the callers test for -1
            // before they peek again, so toks is not read beyond its end.
            ++pos;
            switch (t.kind) {
                case Token::Integer: {
                    std::int64_t v = 0;
                    // The same limit as in ReadNumber: up to 18 digits fit 64 bits without
                    // overflow.
                    if (t.text.size() > 18) return -1;
                    std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
                    return Add({Op::Literal, -1, -1, -1, Cell::OfInt(v)});
                }
                case Token::Decimal: {
                    // Short decimals only: up to six digits the engine's conversion and the
                    // library's give the same double; longer ones may differ in the last bit.
                    if (t.text.size() > 7) return -1;
                    std::string text(t.text);
                    return Add({Op::Literal, -1, -1, -1,
                                Cell::OfReal(std::strtod(text.c_str(), nullptr))});
                }
                case Token::String: {
                    std::string text;
                    // Runs between the outer quotes. At a doubled quote the first is copied and
                    // the second skipped, so 'O''Brien' yields O'Brien.
                    for (size_t i = 1; i + 1 < t.text.size(); ++i) {
                        text += t.text[i];
                        if (t.text[i] == '\'') ++i;
                    }
                    // Stored before the view is taken: the cell must view the string in the deque,
                    // not the local one that ends with this block.
                    impl.texts.push_back(std::move(text));
                    return Add({Op::Literal, -1, -1, -1, Cell::OfText(impl.texts.back())});
                }
                case Token::Word: {
                    // Only the table's columns: keywords, functions and TRUE/FALSE are left
                    // to the engine.
                    for (size_t c = 0; c < impl.fields.size(); ++c)
                        if (store::NamesEqual(impl.fields[c].name, t.text) && !WordIs(t, "AND") &&
                            !WordIs(t, "OR") && !WordIs(t, "NOT") && !WordIs(t, "BETWEEN"))
                            return Add({Op::Column, static_cast<int>(c), -1, -1, {}});
                    // An unknown name makes the whole test fail to compile, so a misspelt column
                    // is judged by the engine.
                    return -1;
                }
                case Token::Symbol:
                    if (t.text == "(") {
                        // Starts again at the lowest precedence, so a full condition may stand in
                        // the parentheses.
                        int inner = Or();
                        if (inner < 0 || !SymbolIs(Peek(), ")")) return -1;
                        ++pos;
                        return inner;  // a column in parentheses keeps its affinity
                    }
                    // A leading sign ends here as well: X > -5 is not compiled, because minus is
                    // read just between two operands.
                    return -1;
                default:
                    return -1;
            }
        }
    };

    // A bare column has an affinity, an expression around it has none. With an INTEGER column X
    // holding 5, X = '5' is true because '5' is converted, while X + 0 = '5' compares a number
    // with a text and is false.
    Affinity NodeAffinity(const Test& t, int n) const {
        const Node& node = t.nodes[static_cast<size_t>(n)];
        return node.op == Op::Column ? affinity[static_cast<size_t>(node.a)] : Affinity::None;
    }

    // 0 false, 1 true, 2 NULL, 3 left to the engine.
    static int Truth(const Cell& c) {
        switch (c.kind) {
            case Cell::Null:
                return 2;
            case Cell::Int:
                return c.i != 0 ? 1 : 0;
            case Cell::Real:
                return c.r != 0.0 ? 1 : 0;
            // A text used directly as a condition needs a conversion to a number, so it counts as
            // undecided like Unknown.
            default:
                return 3;
        }
    }

    // Takes two truth codes. False decides whatever the other side is. Undecided goes before NULL
    // because the open side could still turn out false, which would make the result false and not
    // NULL.
    static Cell And(int l, int r) {
        if (l == 0 || r == 0) return Cell::OfInt(0);
        if (l == 3 || r == 3) return Cell::Undecided();
        if (l == 2 || r == 2) return Cell{};
        return Cell::OfInt(1);
    }

    // Yields Int 1 or 0, NULL when a side is NULL, or Unknown. The cells are copies, so the
    // conversions below do not touch the record or the literals.
    static Cell Compare(Op op, Affinity la, Affinity ra, Cell l, Cell r) {
        if (l.kind == Cell::Unknown || r.kind == Cell::Unknown) return Cell::Undecided();
        if (l.kind == Cell::Null || r.kind == Cell::Null) return Cell{};
        // The comparison's affinity: numeric when either side is a numeric column, text when
        // one side is a text column and the other no column.
        bool numeric = la == Affinity::Integer || la == Affinity::Real || ra == Affinity::Integer ||
                       ra == Affinity::Real;
        // Two text columns need no conversion, and two expressions without affinity are compared
        // as they are.
        bool text = !numeric && ((la == Affinity::Text) != (ra == Affinity::Text));
        // Declared outside the branch because the converted cells view these buffers until the
        // comparison below. The longest 64-bit integer takes 20 characters with its sign.
        char buffer[2][24];
        if (numeric) {
            l = ToNumeric(l);
            r = ToNumeric(r);
            if (l.kind == Cell::Unknown || r.kind == Cell::Unknown) return Cell::Undecided();
        } else if (text) {
            Cell* sides[2] = {&l, &r};
            for (int k = 0; k < 2; ++k) {
                Cell& c = *sides[k];
                // How the engine would write a real as text is not reproduced here.
                if (c.kind == Cell::Real) return Cell::Undecided();
                // A text column against the number 5 compares with "5", so a stored "05" is not
                // equal to it.
                if (c.kind == Cell::Int) {
                    auto res = std::to_chars(buffer[k], buffer[k] + sizeof buffer[k], c.i);
                    c = Cell::OfText({buffer[k], static_cast<size_t>(res.ptr - buffer[k])});
                }
            }
        }
        int cmp;
        bool lText = l.kind == Cell::Text, rText = r.kind == Cell::Text;
        // Texts compare byte by byte, so upper and lower case differ and "10" sorts before "9".
        if (lText && rText)
            cmp = l.s.compare(r.s) < 0 ? -1 : l.s.compare(r.s) > 0 ? 1 : 0;
        else if (lText || rText)
            cmp = lText ? 1 : -1;  // numbers sort before texts
        else
            cmp = CompareNumbers(l, r);
        bool result = false;
        switch (op) {
            case Op::Eq:
                result = cmp == 0;
                break;
            case Op::Ne:
                result = cmp != 0;
                break;
            case Op::Lt:
                result = cmp < 0;
                break;
            case Op::Le:
                result = cmp <= 0;
                break;
            case Op::Gt:
                result = cmp > 0;
                break;
            // This is Ge: Eval passes just the six comparisons, and the other five have their
            // cases above.
            default:
                result = cmp >= 0;
                break;
        }
        return Cell::OfInt(result ? 1 : 0);
    }

    static Cell Arithmetic(Op op, Cell l, Cell r) {
        if (l.kind == Cell::Unknown || r.kind == Cell::Unknown) return Cell::Undecided();
        if (l.kind == Cell::Null || r.kind == Cell::Null) return Cell{};
        for (Cell* c : {&l, &r}) {
            if (c->kind != Cell::Text) continue;
            std::int64_t v = 0;
            // Arithmetic has to have a number, so a text without digits is undecided here, whereas
            // a comparison could keep it as text.
            if (ReadNumber(c->s, v) != Numeric::Integer) return Cell::Undecided();
            *c = Cell::OfInt(v);
        }
        if (l.kind == Cell::Int && r.kind == Cell::Int) {
            std::int64_t out = 0;
            bool overflow = false;
            switch (op) {
                case Op::Add:
                    // The builtins report the overflow; a plain signed addition that overflows is
                    // undefined behaviour in C++.
                    overflow = __builtin_add_overflow(l.i, r.i, &out);
                    break;
                case Op::Sub:
                    overflow = __builtin_sub_overflow(l.i, r.i, &out);
                    break;
                case Op::Mul:
                    overflow = __builtin_mul_overflow(l.i, r.i, &out);
                    break;
                default:
                    // Division by zero gives NULL, not an error.
                    if (r.i == 0) return Cell{};
                    // The smallest integer divided by -1 is the one quotient that does not fit,
                    // and it must not be computed as integers.
                    overflow = r.i == -1 && l.i == std::numeric_limits<std::int64_t>::min();
                    // Integer division drops the fraction toward zero: 7 / 2 is 3 and -7 / 2 is
                    // -3.
                    if (!overflow) out = l.i / r.i;
                    break;
            }
            if (!overflow) return Cell::OfInt(out);
        }
        // Real arithmetic, also where the integers overflow.
        double x = l.kind == Cell::Int ? static_cast<double>(l.i) : l.r;
        double y = r.kind == Cell::Int ? static_cast<double>(r.i) : r.r;
        double out = 0;
        switch (op) {
            case Op::Add:
                out = x + y;
                break;
            case Op::Sub:
                out = x - y;
                break;
            case Op::Mul:
                out = x * y;
                break;
            default:
                if (y == 0.0) return Cell{};
                out = x / y;
                break;
        }
        // Infinity minus infinity, for example, is not a number and becomes NULL.
        if (std::isnan(out)) return Cell{};
        return Cell::OfReal(out);
    }

    // Evaluates the node by recursion over its operands. Texts in the result still view the
    // record's or the literals' strings, so they hold until the next SetRecord.
    Cell Eval(const Test& t, int n) const {
        const Node& node = t.nodes[static_cast<size_t>(n)];
        switch (node.op) {
            case Op::Column:
                return cells[static_cast<size_t>(node.a)];
            case Op::Literal:
                return node.value;
            case Op::Or: {
                int l = Truth(Eval(t, node.a));
                // A true side settles OR even when the other is NULL or undecided, so the right
                // side is evaluated only if the left is not true.
                if (l == 1) return Cell::OfInt(1);
                int r = Truth(Eval(t, node.b));
                if (r == 1) return Cell::OfInt(1);
                // Comes before the NULL test, because the undecided side could still be true and
                // make the whole OR true.
                if (l == 3 || r == 3) return Cell::Undecided();
                if (l == 2 || r == 2) return Cell{};
                return Cell::OfInt(0);
            }
            case Op::And: {
                int l = Truth(Eval(t, node.a));
                if (l == 0) return Cell::OfInt(0);
                return And(l, Truth(Eval(t, node.b)));
            }
            case Op::Not: {
                int x = Truth(Eval(t, node.a));
                if (x == 3) return Cell::Undecided();
                if (x == 2) return Cell{};
                return Cell::OfInt(x == 0 ? 1 : 0);
            }
            case Op::Eq:
            case Op::Ne:
            case Op::Lt:
            case Op::Le:
            case Op::Gt:
            case Op::Ge:
                return Compare(node.op, NodeAffinity(t, node.a), NodeAffinity(t, node.b),
                               Eval(t, node.a), Eval(t, node.b));
            case Op::Between:
            case Op::NotBetween: {
                // x BETWEEN a AND b is x >= a AND x <= b, each with its own affinity.
                Cell x = Eval(t, node.a);
                Affinity xa = NodeAffinity(t, node.a);
                // The value is evaluated once and compared twice. For 5 BETWEEN NULL AND 3 the
                // lower test is NULL and the upper false, so the range is false and NOT BETWEEN is
                // true.
                Cell low = Compare(Op::Ge, xa, NodeAffinity(t, node.b), x, Eval(t, node.b));
                Cell high = Compare(Op::Le, xa, NodeAffinity(t, node.c), x, Eval(t, node.c));
                Cell both = And(Truth(low), Truth(high));
                if (node.op == Op::Between) return both;
                int v = Truth(both);
                if (v == 3) return Cell::Undecided();
                if (v == 2) return Cell{};
                return Cell::OfInt(v == 0 ? 1 : 0);
            }
            default:
                return Arithmetic(node.op, Eval(t, node.a), Eval(t, node.b));
        }
    }
};

LevelConditions::LevelConditions(const std::vector<FieldDef>& fields)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->fields = fields;
    for (const auto& f : fields)
        m_impl->affinity.push_back(AffinityOf(f));
    // Sized once here; SetRecord fills the entries in place, which keeps the views into cellText
    // valid.
    m_impl->cells.resize(fields.size());
    m_impl->cellText.resize(fields.size());
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
LevelConditions::~LevelConditions() = default;

// The statement may go after the call: literal texts were copied into Impl::texts and columns are
// kept as positions. A failed compile adds no test and uses up no id.
int LevelConditions::Compile(std::string_view select, std::string_view tableName) {
    Impl::Parser p{*m_impl, {}, 0, {}};
    // Five words and symbols before the condition plus the End token make six. A statement that
    // stops at WHERE gets this far and fails in Primary.
    if (!Tokenize(select, p.toks) || p.toks.size() < 6) return -1;
    const auto& t = p.toks;
    if (!WordIs(t[0], "SELECT") || !SymbolIs(t[1], "*") || !WordIs(t[2], "FROM") ||
        t[3].kind != Token::Word || !store::NamesEqual(t[3].text, tableName) ||
        !WordIs(t[4], "WHERE"))
        return -1;
    p.pos = 5;
    int root = p.Or();
    // Tokens left after the condition, such as an ORDER BY, mean the statement says more than was
    // read, so it is not compiled.
    if (root < 0 || p.Peek().kind != Token::End) return -1;
    p.test.root = root;
    m_impl->tests.push_back(std::move(p.test));
    return static_cast<int>(m_impl->tests.size() - 1);
}

bool LevelConditions::SetRecord(const std::vector<Value>& values, bool exists) {
    auto& d = *m_impl;
    d.exists = exists;
    // Stays false until the last column is converted, so an early return below leaves the tests
    // undecided instead of evaluated on a half-filled record.
    d.covered = false;
    // Without a record the old cells may stay, as Decide looks at `exists` first and does not read
    // them.
    if (!exists) return d.covered = true;
    for (size_t c = 0; c < d.fields.size(); ++c) {
        const Value& v = c < values.size() ? values[c] : Value{};
        // Starts as NULL and remains so when no branch below sets it, as for an empty date.
        Cell cell;
        std::string& text = d.cellText[c];
        // The value as bound to the engine.
        if (auto* s = std::get_if<std::string>(&v)) {
            // The string is assigned before the cell views it; assigning afterwards could move the
            // characters away from the view.
            text = *s;
            cell = Cell::OfText(text);
        } else if (auto* i = std::get_if<std::int64_t>(&v)) {
            cell = Cell::OfInt(*i);
        } else if (auto* x = std::get_if<double>(&v)) {
            cell = Cell::OfReal(*x);
        } else if (auto* b = std::get_if<bool>(&v)) {
            cell = Cell::OfInt(*b ? 1 : 0);
        } else if (auto* date = std::get_if<store::Date>(&v)) {
            if (!date->IsEmpty()) {
                text = date->ToIso();
                cell = Cell::OfText(text);
            }
        } else if (auto* moment = std::get_if<store::DateTime>(&v)) {
            if (!moment->IsEmpty()) {
                text = moment->ToIso();
                cell = Cell::OfText(text);
            }
        }
        // The column's affinity as the value is stored.
        switch (d.affinity[c]) {
            case Affinity::Text:
                if (cell.kind == Cell::Real) return false;
                if (cell.kind == Cell::Int) {
                    text = std::to_string(cell.i);
                    cell = Cell::OfText(text);
                }
                break;
            case Affinity::Integer:
            case Affinity::Real:
                // In a numeric column "12" is stored as 12 and "abc" stays text, while "1.5" ends
                // the conversion of the whole record.
                if (cell.kind == Cell::Text) {
                    cell = ToNumeric(cell);
                    if (cell.kind == Cell::Unknown) return false;
                }
                // An integer in a REAL column must become real, or 3 divided by 2 would give 1
                // instead of 1.5.
                if (d.affinity[c] == Affinity::Real && cell.kind == Cell::Int)
                    cell = Cell::OfReal(static_cast<double>(cell.i));
                // The reverse for an INTEGER column: 3.0 becomes 3, so that dividing by 2 gives 1,
                // while 2.5 stays real.
                if (d.affinity[c] == Affinity::Integer && cell.kind == Cell::Real) {
                    double r = cell.r;
                    // Both bounds are 2 to the power 63 in size and excluded. The range is tested
                    // before the cast, which is undefined for a value outside 64 bits.
                    if (r > -9.2233720368547758e18 && r < 9.2233720368547758e18 &&
                        r == std::trunc(r))
                        cell = Cell::OfInt(static_cast<std::int64_t>(r));
                }
                break;
            case Affinity::None:
                break;
        }
        d.cells[c] = cell;
    }
    return d.covered = true;
}

LevelConditions::Outcome LevelConditions::Decide(int id) const {
    const auto& d = *m_impl;
    // Tested before `covered`: an empty table matches nothing, whatever the test says.
    if (!d.exists) return Outcome::NoMatch;
    if (!d.covered) return Outcome::Undecided;
    // An id that Compile did not return, -1 included, makes at() throw std::out_of_range.
    const auto& t = d.tests.at(static_cast<size_t>(id));
    switch (Impl::Truth(d.Eval(t, t.root))) {
        case 1:
            return Outcome::Match;
        case 3:
            return Outcome::Undecided;
        // False and NULL both end here, because WHERE keeps a row only when its condition is true.
        default:
            return Outcome::NoMatch;
    }
}

}  // namespace ardmark::placement
