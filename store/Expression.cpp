/*
 * Translates xBase-style expressions into SQL text for SQLite or PostgreSQL. A recursive-descent
 * parser reads one token ahead and builds the SQL while it parses, without keeping a tree; its
 * parse methods leave the current token on the first one they did not use. Each piece of SQL
 * travels upwards with its type, which decides what it may be combined with, and its width, which
 * decides how it is padded. Conditions go through the same path as plain expressions, while index
 * keys are first split into parts so that each can have its own sort direction. Refused input is
 * reported as a DefinitionError.
 */
#include "store/Expression.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "store/Date.h"
#include "store/Errors.h"

namespace ardmark::store {

// Makes a SQL text literal. A quote inside is doubled, so O'Brien becomes 'O''Brien' and cannot
// end the literal early.
std::string SqlQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Makes a quoted SQL identifier, which lets a field share its name with a SQL keyword: ORDER
// becomes "ORDER". Quoting also makes PostgreSQL match the name's case exactly.
std::string SqlIdent(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// AND, OR and NOT are Op tokens like the symbols. Semicolon is recognised but no parse method
// accepts it, so one that reaches the parser ends in an error.
enum class Tok { End, Ident, Number, String, LParen, RParen, Comma, Op, Semicolon };

// A default Token is the End token. Advance relies on this and gives End again however often it is
// called past the end of the text.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier in upper case, operator text, literal content
};

// A term of an expression before it becomes SQL: keeps whether it is a DESCEND() call so a
// key can turn it into a descending component.
struct Node {
    CompiledExpr expr;
    bool descend = false;
    // Set for a bare whole number, in parentheses or not, where the value must be known while
    // compiling, as in STR() lengths. A computed value such as -5 or 2+3 has none.
    std::optional<long long> intLiteral;
    // Set for a bare quoted text, so that CTOD() can check and convert it at once.
    std::optional<std::string> textLiteral;
    int fieldRefs = 0;  // fields the term reads (set for key terms)
};

// The methods call each other from the loosest to the tightest binding: OR, AND, NOT, comparison,
// + and -, * and /, sign, then primary. So .NOT. A = 1 .OR. B + 2 * C > 5 reads as (NOT (A = 1))
// OR ((B + (2 * C)) > 5). The parser keeps views and a reference to its arguments, which must
// outlive it.
class Parser {
public:
    Parser(std::string_view text, const FieldLookup& fields, std::string_view qualifier,
           Dialect dialect)
        : m_text(text),
          m_fields(fields),
          m_qualifier(qualifier),
          m_pg(dialect == Dialect::Postgres) {
        // The parse methods look at m_tok before they advance, so the first token has to be loaded
        // here.
        Advance();
    }

    // The end check matters: in "A B" the expression is complete after A, and the rest would
    // otherwise be dropped silently.
    Node ParseAll() {
        Node n = ParseOr();
        if (m_tok.kind != Tok::End) Fail(fmt::format("unexpected \"{}\"", m_tok.text));
        return n;
    }

    // For keys: the top-level "+" terms, each still a node (DESCEND marked).
    std::vector<Node> ParseKeyTerms() {
        // Terms are read with ParseMul, one level below "+", because ParseAdd would merge them
        // into one SQL text and refuse DESCEND().
        std::vector<Node> terms;
        auto term = [&] {
            // m_fieldRefs counts over the whole parse, so the difference gives the fields read by
            // this term alone.
            int before = m_fieldRefs;
            terms.push_back(ParseMul());
            terms.back().fieldRefs = m_fieldRefs - before;
        };
        term();
        while (m_tok.kind == Tok::Op && m_tok.text == "+") {
            Advance();
            term();
        }
        if (m_tok.kind != Tok::End) {
            // Not a plain concatenation: compile the whole text as one expression.
            m_pos = 0;
            Advance();
            terms.clear();
            int before = m_fieldRefs;
            terms.push_back(ParseAll());
            terms.back().fieldRefs = m_fieldRefs - before;
        }
        return terms;
    }

    [[noreturn]] void Fail(const std::string& why) const {
        throw DefinitionError(fmt::format("Invalid expression \"{}\": {}", m_text, why));
    }

private:
    // Keys, conditions and filters are short; the limits keep the SQL within what the
    // engine accepts (its parser stack and expression depth) and the program's stack safe.
    static constexpr int kMaxDepth = 16;
    // Counts calls of Advance, so the token at the end of the text is included.
    static constexpr int kMaxTokens = 400;
    // The greatest width that is tracked or padded. Pad writes one blank into the SQL for each
    // character of width, so this also bounds the literal it produces.
    static constexpr int kMaxWidth = 65000;

    // Held by the methods that can nest: parentheses, calls, NOT and unary minus. The sixteenth
    // level is accepted and the seventeenth throws; the destructor gives a level back on leaving
    // the scope.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.m_depth > kMaxDepth) p.Fail("it is nested too deeply");
        }
        ~DepthGuard() { --p.m_depth; }
    };

    void Advance() {
        if (++m_tokens > kMaxTokens) Fail("it is too long");
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        m_tok = Token{};
        if (m_pos >= m_text.size()) return;
        char c = m_text[m_pos];
        auto isIdentStart = [](char ch) {
            return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_';
        };
        auto isIdent = [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
        };
        // Anything that is not letters between two points falls through, so .5 reaches the number
        // branch below.
        if (c == '.') {
            // .AND. .OR. .NOT. .T. .F.
            size_t end = m_pos + 1;
            while (end < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[end])))
                ++end;
            if (end < m_text.size() && m_text[end] == '.' && end > m_pos + 1) {
                std::string word = ToUpper(m_text.substr(m_pos + 1, end - m_pos - 1));
                m_pos = end + 1;
                if (word == "AND" || word == "OR" || word == "NOT") {
                    m_tok = {Tok::Op, word};
                } else if (word == "T" || word == "Y" || word == "F" || word == "N") {
                    // The points stay in the text, which keeps these constants apart from names,
                    // as an identifier token cannot contain a point.
                    m_tok = {Tok::Ident, (word == "T" || word == "Y") ? ".TRUE." : ".FALSE."};
                } else {
                    Fail(fmt::format("unknown operator .{}.", word));
                }
                return;
            }
        }
        // The operator words also work without points, which means that a field called AND, OR or
        // NOT cannot be named in an expression.
        if (isIdentStart(c)) {
            size_t end = m_pos;
            while (end < m_text.size() && isIdent(m_text[end]))
                ++end;
            std::string word = ToUpper(m_text.substr(m_pos, end - m_pos));
            m_pos = end;
            if (word == "AND" || word == "OR" || word == "NOT")
                m_tok = {Tok::Op, word};
            else
                m_tok = {Tok::Ident, word};
            return;
        }
        // A second point ends the number: 1.2.3 gives the tokens 1.2 and .3, which the parser then
        // refuses as two values in a row.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            size_t end = m_pos;
            bool dot = false;
            while (end < m_text.size() && (std::isdigit(static_cast<unsigned char>(m_text[end])) ||
                                           (m_text[end] == '.' && !dot))) {
                if (m_text[end] == '.') dot = true;
                ++end;
            }
            m_tok = {Tok::Number, std::string(m_text.substr(m_pos, end - m_pos))};
            m_pos = end;
            if (m_tok.text == ".") Fail("a lone \".\"");
            return;
        }
        // There is no escape for the closing mark inside a text; a text with an apostrophe has to
        // use one of the other marks, as in "O'Brien" or [O'Brien].
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t end = m_text.find(close, m_pos + 1);
            if (end == std::string_view::npos) Fail("a text without its closing quote");
            m_tok = {Tok::String, std::string(m_text.substr(m_pos + 1, end - m_pos - 1))};
            if (m_tok.text.find('\0') != std::string::npos) Fail("a text holds a NUL character");
            m_pos = end + 1;
            return;
        }
        // The character is consumed before the switch, so m_pos already points at a possible
        // second one, as in <= or !=. The spellings !=, # and <> all become <>, and == becomes =.
        ++m_pos;
        switch (c) {
            case '(':
                m_tok = {Tok::LParen, "("};
                return;
            case ')':
                m_tok = {Tok::RParen, ")"};
                return;
            case ',':
                m_tok = {Tok::Comma, ","};
                return;
            case ';':
                m_tok = {Tok::Semicolon, ";"};
                return;
            case '+':
            case '-':
            case '*':
            case '/':
            case '$':
                m_tok = {Tok::Op, std::string(1, c)};
                return;
            case '!':
                if (m_pos < m_text.size() && m_text[m_pos] == '=') {
                    ++m_pos;
                    m_tok = {Tok::Op, "<>"};
                } else {
                    m_tok = {Tok::Op, "NOT"};
                }
                return;
            case '#':
                m_tok = {Tok::Op, "<>"};
                return;
            case '=':
                if (m_pos < m_text.size() && m_text[m_pos] == '=') ++m_pos;
                m_tok = {Tok::Op, "="};
                return;
            case '<':
                if (m_pos < m_text.size() && (m_text[m_pos] == '=' || m_text[m_pos] == '>')) {
                    m_tok = {Tok::Op, std::string("<") + m_text[m_pos]};
                    ++m_pos;
                } else {
                    m_tok = {Tok::Op, "<"};
                }
                return;
            case '>':
                if (m_pos < m_text.size() && m_text[m_pos] == '=') {
                    ++m_pos;
                    m_tok = {Tok::Op, ">="};
                } else {
                    m_tok = {Tok::Op, ">"};
                }
                return;
            default:
                Fail(fmt::format("unexpected character \"{}\"", c));
        }
    }

    bool IsOp(std::string_view op) const { return m_tok.kind == Tok::Op && m_tok.text == op; }

    void Expect(Tok kind, std::string_view what) {
        if (m_tok.kind != kind) Fail(fmt::format("{} expected", what));
        Advance();
    }

    static std::string AsBool(const CompiledExpr& e) {
        return e.sql;  // logical values are 0/1 integers in SQL
    }

    // Also turns away DESCEND() marks. Because operators and functions check their operands here,
    // a mark is caught when it is used inside a larger expression.
    void NeedType(const Node& n, ExprType t, std::string_view what) const {
        if (n.expr.type != t) Fail(fmt::format("{} needs a {} value", what, TypeName(t)));
        if (n.descend) Fail("DESCEND() is allowed only as a term of an index key");
    }

    static const char* TypeName(ExprType t) {
        switch (t) {
            case ExprType::Text:
                return "character";
            case ExprType::Number:
                return "numeric";
            case ExprType::Date:
                return "date";
            case ExprType::Logical:
                return "logical";
        }
        return "?";
    }

    Node ParseOr() { return ParseChain("OR", &Parser::ParseAnd); }
    Node ParseAnd() { return ParseChain("AND", &Parser::ParseNot); }

    // "a OR b OR c" is written flat so long chains stay within the engine's limits.
    Node ParseChain(const char* op, Node (Parser::*next)()) {
        // A lone operand goes back untouched, whatever its type, which is how text and numbers
        // pass through the OR and AND levels. Only when the operator follows must the operands be
        // logical.
        Node first = (this->*next)();
        if (!IsOp(op)) return first;
        std::string dotted = std::string(".") + op + ".";
        NeedType(first, ExprType::Logical, dotted);
        std::string sql = "(" + first.expr.sql;
        while (IsOp(op)) {
            Advance();
            Node right = (this->*next)();
            NeedType(right, ExprType::Logical, dotted);
            sql += std::string(" ") + op + " " + right.expr.sql;
        }
        return Logical(sql + ")");
    }

    // The operand is another NOT or a whole comparison, so .NOT. A = 1 negates the comparison and
    // not A.
    Node ParseNot() {
        if (IsOp("NOT")) {
            DepthGuard guard(*this);
            Advance();
            Node inner = ParseNot();
            NeedType(inner, ExprType::Logical, ".NOT.");
            return Logical(fmt::format("(NOT {})", inner.expr.sql));
        }
        return ParseCompare();
    }

    static Node Logical(std::string sql) {
        Node n;
        n.expr = {std::move(sql), ExprType::Logical, -1};
        return n;
    }

    // Handles at most one comparison: in A = B = C the second = is left over and refused by the
    // caller. Without an operator the left side is returned as it is, with its width and literal.
    Node ParseCompare() {
        Node left = ParseAdd();
        static const char* ops[] = {"=", "<>", "<", ">", "<=", ">=", "$"};
        for (const char* op : ops) {
            if (!IsOp(op)) continue;
            Advance();
            Node right = ParseAdd();
            if (left.descend || right.descend) Fail("DESCEND() is allowed only in an index key");
            if (left.expr.type != right.expr.type)
                Fail(fmt::format("cannot compare a {} value with a {} value",
                                 TypeName(left.expr.type), TypeName(right.expr.type)));
            std::string op2 = op;
            // The left text is looked for inside the right one, so the operands change places in
            // the SQL: "AB" $ NAME searches NAME for AB. Trailing blanks of the left text are
            // ignored.
            if (op2 == "$") {
                NeedType(left, ExprType::Text, "$");
                return Logical(fmt::format("({}({}, rtrim({})) > 0)", m_pg ? "strpos" : "instr",
                                           right.expr.sql, left.expr.sql));
            }
            std::string l = left.expr.sql, r = right.expr.sql;
            if (left.expr.type == ExprType::Text) {
                // Trailing blanks do not count, as with blank-padded xBase strings.
                l = fmt::format("rtrim({})", l);
                r = fmt::format("rtrim({})", r);
            } else if (left.expr.type == ExprType::Date) {
                // An empty date is NULL, and comparing with NULL gives neither true nor false. As
                // '' it equals another empty date and sorts before every ISO date.
                l = fmt::format("coalesce({},'')", l);
                r = fmt::format("coalesce({},'')", r);
            }
            return Logical(fmt::format("({} {} {})", l, op2, r));
        }
        return left;
    }

    // Brings a text to its full width, so that what follows starts at a fixed column: AB with
    // width 5 becomes AB and three blanks. A width of 0 or less means unknown, and the SQL is left
    // unpadded.
    static std::string Pad(const CompiledExpr& e) {
        if (e.width <= 0 || e.width > kMaxWidth) return e.sql;
        return fmt::format("substr({}||'{}',1,{})", e.sql, std::string(e.width, ' '), e.width);
    }

    Node ParseAdd() {
        Node left = ParseMul();
        // Runs of text joined by "+" become one flat concatenation.
        std::vector<CompiledExpr> run;
        auto flush = [&] {
            if (run.size() < 2) return;
            std::string sql = "(";
            int width = 0;
            for (size_t i = 0; i < run.size(); ++i) {
                // The last part is not padded, since comparisons and keys ignore trailing blanks.
                // The width still counts it in full: fields of 10, 15 and 1 characters give 26,
                // and an outer Pad can restore the blanks. One part of unknown width makes the
                // total unknown.
                sql += (i ? "||" : "") + (i + 1 < run.size() ? Pad(run[i]) : run[i].sql);
                width = width >= 0 && run[i].width > 0 ? width + run[i].width : -1;
            }
            left.expr = {sql + ")", ExprType::Text, width > kMaxWidth ? -1 : width};
            // A joined text is no longer a literal, even if all its parts were, so CTOD() must not
            // take the first part for the whole.
            left.intLiteral.reset();
            left.textLiteral.reset();
            run.clear();
        };
        while (IsOp("+") || IsOp("-")) {
            bool plus = m_tok.text == "+";
            Advance();
            Node right = ParseMul();
            if (left.descend || right.descend) Fail("DESCEND() is allowed only as a key term");
            if (plus && left.expr.type == ExprType::Text && right.expr.type == ExprType::Text) {
                if (run.empty()) run.push_back(left.expr);
                run.push_back(right.expr);
                continue;
            }
            // Evaluation stays left to right: in A + B - C the pending A + B is put together
            // before the minus applies to it.
            flush();
            left = Combine(left, right, plus);
        }
        flush();
        return left;
    }

    // Joins two operands that ParseAdd could not add to a text run. A date plus or minus a number
    // gives a date, and a date minus a date gives the number of days; the date must stand on the
    // left, so 30 + D is refused.
    Node Combine(const Node& left, const Node& right, bool plus) const {
        const bool pg = m_pg;
        Node n;
        const auto& l = left.expr;
        const auto& r = right.expr;
        if (l.type == ExprType::Text && r.type == ExprType::Text) {
            if (plus) {
                n.expr = {fmt::format("({}||{})", Pad(l), r.sql), ExprType::Text,
                          l.width > 0 && r.width > 0 && l.width + r.width <= kMaxWidth
                              ? l.width + r.width
                              : -1};
            } else {
                // "-" moves the left part's trailing blanks behind the right part.
                n.expr = {fmt::format("(rtrim({})||{})", l.sql, r.sql), ExprType::Text, -1};
            }
        } else if (l.type == ExprType::Number && r.type == ExprType::Number) {
            n.expr = {fmt::format("({} {} {})", l.sql, plus ? '+' : '-', r.sql), ExprType::Number,
                      -1};
        } else if (l.type == ExprType::Date && r.type == ExprType::Number) {
            // The sign goes in front of the complete number expression: D - 30 becomes date(D, (-
            // 30) || ' days') for SQLite. The PostgreSQL form calls a function in the ardmark
            // schema, which must exist in the database.
            n.expr = {
                pg ? fmt::format("ardmark.date_add({}, ({} {}))", l.sql, plus ? "" : "-", r.sql)
                   : fmt::format("date({}, ({} {}) || ' days')", l.sql, plus ? "" : "-", r.sql),
                ExprType::Date, -1};
        } else if (!plus && l.type == ExprType::Date && r.type == ExprType::Date) {
            n.expr = {
                pg ? fmt::format("ardmark.date_diff({}, {})", l.sql, r.sql)
                   : fmt::format("CAST(julianday({}) - julianday({}) AS INTEGER)", l.sql, r.sql),
                ExprType::Number, -1};
        } else {
            Fail(fmt::format("cannot apply \"{}\" to a {} and a {} value", plus ? '+' : '-',
                             TypeName(l.type), TypeName(r.type)));
        }
        return n;
    }

    Node ParseMul() {
        Node left = ParseUnary();
        while (IsOp("*") || IsOp("/")) {
            std::string op = m_tok.text;
            Advance();
            Node right = ParseUnary();
            // Checked inside the loop, so a single operand of any type passes through when no * or
            // / follows.
            NeedType(left, ExprType::Number, op);
            NeedType(right, ExprType::Number, op);
            Node n;
            // SQLite divides by zero to NULL; PostgreSQL would stop the statement.
            n.expr = {op == "/" ? fmt::format(fmt::runtime(m_pg ? "(1.0 * {} / nullif({}, 0))"
                                                                : "(1.0 * {} / {})"),
                                              left.expr.sql, right.expr.sql)
                                : fmt::format("({} * {})", left.expr.sql, right.expr.sql),
                      ExprType::Number, -1};
            left = n;
        }
        return left;
    }

    Node ParseUnary() {
        if (IsOp("-")) {
            DepthGuard guard(*this);
            Advance();
            Node inner = ParseUnary();
            NeedType(inner, ExprType::Number, "-");
            // A fresh node drops intLiteral, so a negative number is not taken as a literal
            // length.
            Node n;
            n.expr = {"(-" + inner.expr.sql + ")", ExprType::Number, -1};
            return n;
        }
        if (IsOp("+")) {
            Advance();
            return ParseUnary();
        }
        return ParsePrimary();
    }

    Node ParsePrimary() {
        Node n;
        switch (m_tok.kind) {
            case Tok::Number: {
                n.expr = {m_tok.text, ExprType::Number, -1};
                // At most 17 digits fit into a long long, so stoll cannot overflow. A longer
                // number still works as SQL text but not where a literal length is needed.
                if (m_tok.text.find('.') == std::string::npos && m_tok.text.size() < 18)
                    n.intLiteral = std::stoll(m_tok.text);
                Advance();
                return n;
            }
            case Tok::String: {
                n.expr = {SqlQuote(m_tok.text), ExprType::Text,
                          static_cast<int>(m_tok.text.size())};
                n.textLiteral = m_tok.text;
                Advance();
                return n;
            }
            case Tok::LParen: {
                DepthGuard guard(*this);
                Advance();
                // The inner node is returned whole, so parentheses keep literals and DESCEND()
                // marks: (DESCEND(NAME)) is still a valid key term.
                n = ParseOr();
                Expect(Tok::RParen, "\")\"");
                return n;
            }
            case Tok::Ident:
                break;
            default:
                Fail(m_tok.kind == Tok::End ? std::string("the expression ends too early")
                                            : fmt::format("unexpected \"{}\"", m_tok.text));
        }
        std::string name = m_tok.text;
        Advance();
        // A name before a parenthesis is a function even when a field has the same name.
        if (m_tok.kind == Tok::LParen) return ParseCall(name);
        // These words are tested before the field lookup, so they hide a field called TRUE or
        // FALSE.
        if (name == ".TRUE." || name == "TRUE") return Logical(m_pg ? "true" : "1");
        if (name == ".FALSE." || name == "FALSE") return Logical(m_pg ? "false" : "0");
        const FieldDef* f = m_fields ? m_fields(name) : nullptr;
        if (!f) Fail(fmt::format("unknown field \"{}\"", name));
        ++m_fieldRefs;
        // Uses the spelling of the definition, not the upper-cased token, because the quoted name
        // must match the column. The qualifier goes in front as it stands, so it has to bring its
        // own point.
        std::string col = std::string(m_qualifier) + SqlIdent(f->name);
        // NULL is replaced by the blank value of the type, so that comparisons and concatenations
        // do not become NULL as a whole. Dates keep their NULL; comparisons, DTOS(), EMPTY() and
        // KeySql deal with it themselves.
        switch (f->type) {
            case FieldType::Character:
                n.expr = {"coalesce(" + col + ",'')", ExprType::Text, f->length};
                break;
            case FieldType::Memo:
            case FieldType::DateTime:  // stored as sortable ISO text
                // The width is unknown, so these texts are joined without padding.
                n.expr = {"coalesce(" + col + ",'')", ExprType::Text, -1};
                break;
            case FieldType::Numeric:
            case FieldType::Integer:
                n.expr = {"coalesce(" + col + ",0)", ExprType::Number, -1};
                break;
            case FieldType::Date:
                n.expr = {col, ExprType::Date, -1};
                break;
            case FieldType::Logical:
                n.expr = {"(coalesce(" + col + ",0) <> 0)", ExprType::Logical, -1};
                break;
        }
        return n;
    }

    // Expects the opening parenthesis as the current token. An empty list is allowed, but after a
    // comma another argument must follow, so F(A,) is refused.
    std::vector<Node> ParseArgs() {
        std::vector<Node> args;
        Advance();  // (
        if (m_tok.kind == Tok::RParen) {
            Advance();
            return args;
        }
        for (;;) {
            args.push_back(ParseOr());
            if (m_tok.kind == Tok::Comma) {
                Advance();
                continue;
            }
            Expect(Tok::RParen, "\")\"");
            return args;
        }
    }

    // The arguments are parsed before the name is looked at, so a mistake inside them is reported
    // ahead of an unknown function.
    Node ParseCall(const std::string& fn) {
        DepthGuard guard(*this);
        std::vector<Node> a = ParseArgs();
        auto arity = [&](size_t lo, size_t hi) {
            if (a.size() < lo || a.size() > hi)
                Fail(fmt::format("{}() takes {} to {} arguments", fn, lo, hi));
        };
        Node n;
        if (fn == "UPPER" || fn == "LOWER") {
            arity(1, 1);
            NeedType(a[0], ExprType::Text, fn);
            // The width is passed on, so UPPER(NAME) + CITY is padded just like NAME + CITY.
            n.expr = {fmt::format("{}({})", fn == "UPPER" ? "upper" : "lower", a[0].expr.sql),
                      ExprType::Text, a[0].expr.width};
        } else if (fn == "DTOS") {
            arity(1, 1);
            NeedType(a[0], ExprType::Date, fn);
            // An empty date gives eight blanks, which keeps the width at 8 and sorts before any
            // real date; 2024-03-05 becomes 20240305.
            n.expr = {fmt::format("coalesce(replace({},'-',''),'        ')", a[0].expr.sql),
                      ExprType::Text, 8};
        } else if (fn == "DESCEND") {
            arity(1, 1);
            if (a[0].descend) Fail("DESCEND() inside DESCEND()");
            n = a[0];
            // Just marks the term; CompileKey turns the mark into a descending part.
            n.descend = true;
        } else if (fn == "STR") {
            arity(1, 3);
            NeedType(a[0], ExprType::Number, fn);
            long long len = 10, dec = 0;
            // The lengths must be literals, as they become part of the format and set the width of
            // the result: STR(QTY,6,2) gives printf('%6.2f', ...) and width 6.
            if (a.size() > 1) len = IntArg(a[1], fn);
            if (a.size() > 2) dec = IntArg(a[2], fn);
            if (len < 1 || len > 40 || dec < 0 || dec > 18) Fail("STR() length out of range");
            n.expr = {m_pg ? fmt::format("ardmark.str({}, {}, {})", a[0].expr.sql, len, dec)
                           : fmt::format("printf('%{}.{}f', {})", len, dec, a[0].expr.sql),
                      ExprType::Text, static_cast<int>(len)};
        } else if (fn == "SUBSTR") {
            arity(2, 3);
            NeedType(a[0], ExprType::Text, fn);
            NeedType(a[1], ExprType::Number, fn);
            if (a.size() == 3) {
                NeedType(a[2], ExprType::Number, fn);
                int w = LiteralWidth(a[2]);
                // The source is padded first, so positions behind the stored text give blanks:
                // SUBSTR(NAME,3,4) with ABC in a field of 10 yields C and three blanks. The width
                // is known only if the length is a literal.
                n.expr = {
                    fmt::format("substr({},{},{})", Pad(a[0].expr), a[1].expr.sql, a[2].expr.sql),
                    ExprType::Text, w};
            } else {
                n.expr = {fmt::format("substr({},{})", Pad(a[0].expr), a[1].expr.sql),
                          ExprType::Text, -1};
            }
        } else if (fn == "LEFT" || fn == "RIGHT") {
            arity(2, 2);
            NeedType(a[0], ExprType::Text, fn);
            NeedType(a[1], ExprType::Number, fn);
            int w = LiteralWidth(a[1]);
            // RIGHT counts from the padded end, as a fixed-length field would. SQLite has no
            // right(), but a negative start in substr counts from the end.
            n.expr = {fn == "LEFT" ? fmt::format("substr({},1,{})", Pad(a[0].expr), a[1].expr.sql)
                      : m_pg       ? fmt::format("right({},{})", Pad(a[0].expr), a[1].expr.sql)
                                   : fmt::format("substr({},-({}))", Pad(a[0].expr), a[1].expr.sql),
                      ExprType::Text, w};
        } else if (fn == "TRIM" || fn == "RTRIM" || fn == "LTRIM" || fn == "ALLTRIM") {
            arity(1, 1);
            NeedType(a[0], ExprType::Text, fn);
            const char* f = fn == "LTRIM" ? "ltrim" : fn == "ALLTRIM" ? "trim" : "rtrim";
            // The result length varies with the data, so the width becomes unknown. TRIM(FIRST) +
            // LAST therefore joins the two without a gap.
            n.expr = {fmt::format("{}({})", f, a[0].expr.sql), ExprType::Text, -1};
        } else if (fn == "VAL") {
            arity(1, 1);
            NeedType(a[0], ExprType::Text, fn);
            n.expr = {m_pg ? fmt::format("ardmark.val({})", a[0].expr.sql)
                           : fmt::format("CAST(trim({}) AS NUMERIC)", a[0].expr.sql),
                      ExprType::Number, -1};
        } else if (fn == "CTOD") {
            arity(1, 1);
            NeedType(a[0], ExprType::Text, fn);
            if (a[0].textLiteral) {
                // A literal is converted while compiling, so a wrong date is an error here and not
                // an odd result later. An empty date becomes NULL.
                auto d = Date::TryParse(*a[0].textLiteral);
                if (!d) Fail(fmt::format("\"{}\" is not a date", *a[0].textLiteral));
                n.expr = {d->IsEmpty() ? std::string("NULL") : SqlQuote(d->ToIso()), ExprType::Date,
                          -1};
            } else {
                std::string s = a[0].expr.sql;
                // Rearranges MM/DD/YYYY in SQL: for 03/05/2024 the pieces are 2024, 03 and 05,
                // giving 2024-03-05.
                n.expr = {
                    fmt::format("(substr({0},7,4)||'-'||substr({0},1,2)||'-'||substr({0},4,2))", s),
                    ExprType::Date, -1};
            }
        } else if (fn == "IIF") {
            arity(3, 3);
            NeedType(a[0], ExprType::Logical, fn);
            if (a[1].expr.type != a[2].expr.type) Fail("IIF() needs two values of one type");
            // The width survives only when both branches agree; with widths 5 and 8 the position
            // of a following part would depend on the row.
            n.expr = {fmt::format("(CASE WHEN {} THEN {} ELSE {} END)", a[0].expr.sql,
                                  a[1].expr.sql, a[2].expr.sql),
                      a[1].expr.type, a[1].expr.width == a[2].expr.width ? a[1].expr.width : -1};
        } else if (fn == "EMPTY") {
            arity(1, 1);
            const auto& e = a[0].expr;
            switch (e.type) {
                case ExprType::Text:
                    return Logical(fmt::format("(rtrim({}) = '')", e.sql));
                case ExprType::Number:
                    return Logical(fmt::format("({} = 0)", e.sql));
                case ExprType::Date:
                    return Logical(fmt::format("({} IS NULL)", e.sql));
                case ExprType::Logical:
                    return Logical(fmt::format("(NOT {})", e.sql));
            }
        } else if (fn == "ABS") {
            arity(1, 1);
            NeedType(a[0], ExprType::Number, fn);
            n.expr = {fmt::format("abs({})", a[0].expr.sql), ExprType::Number, -1};
        } else {
            Fail(fmt::format("unknown function {}()", fn));
        }
        return n;
    }

    // The width a literal length gives a text; lengths beyond any field's width are refused.
    int LiteralWidth(const Node& n) const {
        // -1 means that the length is not known until the statement runs; the text is then joined
        // without padding.
        if (!n.intLiteral) return -1;
        if (*n.intLiteral < 0 || *n.intLiteral > kMaxWidth) Fail("a length is out of range");
        return static_cast<int>(*n.intLiteral);
    }

    long long IntArg(const Node& n, std::string_view fn) const {
        if (!n.intLiteral) Fail(fmt::format("{}() needs a whole number here", fn));
        return *n.intLiteral;
    }

    std::string_view m_text;
    const FieldLookup& m_fields;
    std::string_view m_qualifier;
    bool m_pg = false;
    // The next unread character, just behind the text of m_tok.
    size_t m_pos = 0;
    Token m_tok;
    int m_depth = 0;
    int m_tokens = 0;

public:
    int m_fieldRefs = 0;
};

// Splits at separators outside quotes and parentheses; the parts are views into text. There is at
// least one part, and a separator at the end adds an empty one, which CompileKey then refuses as
// blank.
std::vector<std::string_view> SplitTopLevel(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string KeySql(const CompiledExpr& e) {
    // Logical key parts order false before true; text parts ignore trailing blanks.
    if (e.type == ExprType::Text) return "rtrim(" + e.sql + ")";
    // With '' in place of NULL, empty dates sort first and compare equal to each other.
    if (e.type == ExprType::Date) return "coalesce(" + e.sql + ",'')";
    return e.sql;
}

}  // namespace

CompiledExpr CompileExpression(std::string_view text, const FieldLookup& fields,
                               std::string_view qualifier, Dialect dialect) {
    if (IsBlank(text)) throw DefinitionError("Invalid expression \"\": it is empty");
    Parser p(text, fields, qualifier, dialect);
    Node n = p.ParseAll();
    if (n.descend) p.Fail("DESCEND() is allowed only in an index key");
    // Counted during the parse, since the SQL text alone does not tell a column from a constant.
    n.expr.usesField = p.m_fieldRefs > 0;
    return n.expr;
}

std::string CompileCondition(std::string_view text, const FieldLookup& fields,
                             std::string_view qualifier, Dialect dialect) {
    CompiledExpr e = CompileExpression(text, fields, qualifier, dialect);
    if (e.type != ExprType::Logical)
        throw DefinitionError(fmt::format("Invalid expression \"{}\": not a condition", text));
    return e.sql;
}

// Takes two forms. Parts divided by ";" become separate components, each of its own type and
// ascending. Otherwise the terms joined by "+" form one text component, interrupted wherever
// DESCEND() asks for the opposite direction.
CompiledKey CompileKey(std::string_view text, const FieldLookup& fields, std::string_view qualifier,
                       Dialect dialect) {
    CompiledKey key;
    auto parts = SplitTopLevel(text, ';');
    if (parts.size() > 1) {
        key.compound = true;
        if (parts.size() > 16)
            throw DefinitionError(
                fmt::format("Invalid key expression \"{}\": too many parts", text));
        for (auto part : parts) {
            // Each part is a complete expression of its own, so DESCEND() is refused in this form.
            // wholeSql is not filled in for a compound key.
            CompiledExpr e = CompileExpression(part, fields, qualifier, dialect);
            // A constant would sort nothing (and a bare number names a column to the engine).
            if (!e.usesField)
                throw DefinitionError(
                    fmt::format("Invalid key expression \"{}\": a key part reads no field", text));
            key.parts.push_back({KeySql(e), e.type, false});
        }
        return key;
    }
    if (IsBlank(text)) throw DefinitionError("Invalid key expression \"\": it is empty");
    Parser p(text, fields, qualifier, dialect);
    std::vector<Node> terms = p.ParseKeyTerms();
    // Runs of plain terms concatenate into one component; a DESCEND() term stands alone.
    std::optional<CompiledExpr> run;
    // Fields read by the terms in run; a run of constants alone is refused when it is closed.
    int runRefs = 0;
    bool runFlat = false;
    std::string whole;
    auto needField = [&](int refs) {
        if (refs == 0) p.Fail("a key part reads no field");
    };
    for (size_t i = 0; i < terms.size(); ++i) {
        const Node& t = terms[i];
        // A key of a single term may have any type; joining needs texts.
        if (terms.size() > 1 && t.expr.type != ExprType::Text)
            p.Fail("the terms of a key joined by \"+\" must be character values");
        bool last = i + 1 == terms.size();
        // Pads all terms but the last, so each starts at a fixed column. The final rtrim would
        // remove the last one's padding anyway.
        auto padded = [&](const CompiledExpr& e) {
            return e.width > 0 && !last ? fmt::format("substr({}||'{}',1,{})", e.sql,
                                                      std::string(e.width, ' '), e.width)
                                        : e.sql;
        };
        // The complete key as one ascending text, built beside the separate parts; DESCEND() has
        // no effect on it.
        whole += (whole.empty() ? "" : "||") + padded(t.expr);
        if (t.descend) {
            needField(t.fieldRefs);
            // Closes the pending run so that the parts keep their order: A + DESCEND(B) + C gives
            // A ascending, B descending, C ascending.
            if (run) {
                needField(runRefs);
                key.parts.push_back({KeySql(*run), run->type, false});
            }
            run.reset();
            runRefs = 0;
            runFlat = false;
            CompiledExpr e = t.expr;
            e.sql = padded(e);
            key.parts.push_back({KeySql(e), e.type, true});
        } else if (run) {
            // Flat, so that long keys stay within the engine's parser depth.
            if (run->sql.front() != '(' || run->sql.back() != ')' || !runFlat)
                run->sql = "(" + run->sql + ")";
            run->sql.insert(run->sql.size() - 1, "||" + padded(t.expr));
            runFlat = true;
            runRefs += t.fieldRefs;
        } else {
            run = t.expr;
            run->sql = padded(t.expr);
            runFlat = false;
            runRefs = t.fieldRefs;
        }
    }
    if (run) {
        // DESCEND(NAME) + "X" fails here, as the run left after the DESCEND() term holds just a
        // constant.
        needField(runRefs);
        key.parts.push_back({KeySql(*run), run->type, false});
    }
    // A single term keeps its own type, so a numeric key stays numeric; several terms make one
    // text without trailing blanks.
    if (terms.size() == 1) {
        key.wholeSql = key.parts[0].sql;
        key.wholeType = key.parts[0].type;
    } else {
        key.wholeSql = "rtrim(" + whole + ")";
        key.wholeType = ExprType::Text;
    }
    return key;
}

}  // namespace ardmark::store
