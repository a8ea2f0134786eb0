/*
 * Turns a TeX math string into a MathList by recursive descent, throwing TexParseError on input it
 * can't accept. parseTex builds a short-lived Parser whose methods share one cursor, a nesting
 * counter and the current font variant. parseList collects nodes and attaches scripts and primes
 * to the node before them, parseAtom reads one item, and parseCommand looks a control word up in
 * static tables or hands it to a handler. Handlers call parseArgument or parseList again for
 * nested content. A nested list stops in front of its terminator, so whoever started it must
 * consume that terminator next.
 */
#include "widgets/math/tex_parser.h"

#include "widgets/math/math_symbols.h"

#include <QHash>
#include <string>

namespace idealoom::math {

namespace {

// Where a list may end; anything else that ends it is an error.
enum Stop : unsigned { stopBrace = 1, stopBracket = 2, stopCell = 4, stopRight = 8 };

// Counts active parseList and parseArgument calls, not braces. A plain group costs one level and a
// braced argument two, so with the outermost list taking one, 31 nested \sqrt{...} reach 1 + 62 =
// 63, and the 32nd fails when its inner list would make 65.
constexpr int maxDepth = 64;

bool isLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

[[noreturn]] void fail(const std::string& message) { throw TexParseError(message); }

// The variant defaults to roman so that operators and punctuation stay upright; letters and digits
// pass the current font explicitly. A code point above U+FFFF becomes two QChars in text, so its
// size may be 2 for a single symbol.
MathNode symbolNode(char32_t c, AtomClass cls, MathVariant variant = MathVariant::roman) {
    MathNode node;
    node.kind = NodeKind::symbol;
    node.atomClass = cls;
    node.text = QString::fromUcs4(&c, 1);
    node.variant = variant;
    return node;
}

MathNode spaceNode(qreal em) {
    MathNode node;
    node.kind = NodeKind::space;
    node.spaceEm = em;
    return node;
}

// Wraps a list so that it behaves as one atom of the given class: a following script then attaches
// to the whole group instead of its last member.
MathNode groupNode(MathList body, AtomClass cls = AtomClass::ord) {
    MathNode node;
    node.kind = NodeKind::group;
    node.atomClass = cls;
    node.body = std::move(body);
    return node;
}

const QHash<QString, qreal>& spaceCommands() {
    static const QHash<QString, qreal> spaces = {
        {QStringLiteral(","), 3.0 / 18},      {QStringLiteral("thinspace"), 3.0 / 18},
        {QStringLiteral(":"), 4.0 / 18},      {QStringLiteral(">"), 4.0 / 18},
        {QStringLiteral("medspace"), 4.0 / 18}, {QStringLiteral(";"), 5.0 / 18},
        {QStringLiteral("thickspace"), 5.0 / 18}, {QStringLiteral("!"), -3.0 / 18},
        {QStringLiteral("negthinspace"), -3.0 / 18}, {QStringLiteral("negmedspace"), -4.0 / 18},
        {QStringLiteral("negthickspace"), -5.0 / 18}, {QStringLiteral("quad"), 1.0},
        {QStringLiteral("qquad"), 2.0},       {QStringLiteral(" "), 1.0 / 3},
        {QStringLiteral("enspace"), 0.5},     {QStringLiteral("enskip"), 0.5}};
    return spaces;
}

const QHash<QString, char32_t>& accentCommands() {
    static const QHash<QString, char32_t> accents = {
        {QStringLiteral("hat"), 0x302},   {QStringLiteral("widehat"), 0x302}, {QStringLiteral("bar"), 0x304},
        {QStringLiteral("vec"), 0x20D7},  {QStringLiteral("dot"), 0x307},     {QStringLiteral("ddot"), 0x308},
        {QStringLiteral("tilde"), 0x303}, {QStringLiteral("widetilde"), 0x303}, {QStringLiteral("check"), 0x30C},
        {QStringLiteral("widecheck"), 0x30C}, {QStringLiteral("breve"), 0x306}, {QStringLiteral("acute"), 0x301},
        {QStringLiteral("grave"), 0x300}, {QStringLiteral("mathring"), 0x30A},
        {QStringLiteral("overrightarrow"), 0x2192}, {QStringLiteral("overleftarrow"), 0x2190},
        {QStringLiteral("overleftrightarrow"), 0x2194}};
    return accents;
}

// These change variant_ while their argument is parsed as math, unlike the entries of
// textCommands, whose argument is read as raw characters.
const QHash<QString, MathVariant>& fontCommands() {
    static const QHash<QString, MathVariant> fonts = {
        {QStringLiteral("mathrm"), MathVariant::roman},   {QStringLiteral("mathup"), MathVariant::roman},
        {QStringLiteral("mathbf"), MathVariant::bold},    {QStringLiteral("mathit"), MathVariant::italic},
        {QStringLiteral("mathbb"), MathVariant::blackboard}, {QStringLiteral("mathcal"), MathVariant::calligraphic},
        {QStringLiteral("mathscr"), MathVariant::calligraphic}, {QStringLiteral("mathfrak"), MathVariant::fraktur},
        {QStringLiteral("mathsf"), MathVariant::sans},    {QStringLiteral("mathtt"), MathVariant::mono},
        {QStringLiteral("boldsymbol"), MathVariant::boldItalic}, {QStringLiteral("bm"), MathVariant::boldItalic},
        {QStringLiteral("mathbfit"), MathVariant::boldItalic}};
    return fonts;
}

const QHash<QString, MathVariant>& textCommands() {
    static const QHash<QString, MathVariant> texts = {
        {QStringLiteral("text"), MathVariant::roman},   {QStringLiteral("textrm"), MathVariant::roman},
        {QStringLiteral("textnormal"), MathVariant::roman}, {QStringLiteral("mbox"), MathVariant::roman},
        {QStringLiteral("hbox"), MathVariant::roman},   {QStringLiteral("textup"), MathVariant::roman},
        {QStringLiteral("textbf"), MathVariant::bold},  {QStringLiteral("textit"), MathVariant::italic},
        {QStringLiteral("textsf"), MathVariant::sans},  {QStringLiteral("texttt"), MathVariant::mono},
        {QStringLiteral("emph"), MathVariant::italic}};
    return texts;
}

// Keys are spelled the way parseNegation builds its target: a bare character for =, < and >, and a
// leading backslash for commands. Aliases aren't resolved before the lookup, which is why both \le
// and \leq are listed.
const QHash<QString, char32_t>& negations() {
    static const QHash<QString, char32_t> negated = {
        {QStringLiteral("="), 0x2260},        {QStringLiteral("<"), 0x226E},       {QStringLiteral(">"), 0x226F},
        {QStringLiteral("\\in"), 0x2209},     {QStringLiteral("\\ni"), 0x220C},    {QStringLiteral("\\equiv"), 0x2262},
        {QStringLiteral("\\subset"), 0x2284}, {QStringLiteral("\\supset"), 0x2285},
        {QStringLiteral("\\subseteq"), 0x2288}, {QStringLiteral("\\supseteq"), 0x2289},
        {QStringLiteral("\\sim"), 0x2241},    {QStringLiteral("\\approx"), 0x2249}, {QStringLiteral("\\leq"), 0x2270},
        {QStringLiteral("\\geq"), 0x2271},    {QStringLiteral("\\le"), 0x2270},    {QStringLiteral("\\ge"), 0x2271},
        {QStringLiteral("\\mid"), 0x2224},    {QStringLiteral("\\parallel"), 0x2226}, {QStringLiteral("\\cong"), 0x2247},
        {QStringLiteral("\\exists"), 0x2204}};
    return negated;
}

class Parser {
public:
    // Converting to UTF-32 makes each code point one element, so pos_ can step by one without
    // splitting a surrogate pair.
    explicit Parser(const QString& tex) : s_(tex.toStdU32String()) {}

    MathList parseAll() {
        // Passing no stops marks the outermost list, the one place where the end of the input is a
        // valid ending.
        MathList list = parseList(0);
        skipSpace();
        if (!atEnd())
            fail("unexpected input");
        return list;
    }

private:
    std::u32string s_;
    size_t pos_ = 0;
    int depth_ = 0;
    // The font that letters take when they are read. parseCommand changes it around the argument
    // of a font command, so the effect nests: in \mathbf{\mathrm{x}y} x is roman and y is bold.
    MathVariant variant_ = MathVariant::normal;

    // Held by each function through which the parser recurses, so hostile or accidental deep
    // nesting ends in an error instead of exhausting the call stack. The destructor gives the
    // level back on whichever path the function returns.
    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > maxDepth)
                fail("formula nested too deeply");
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    bool atEnd() const { return pos_ >= s_.size(); }
    // The 0 returned at the end matches no character the parser looks for, so callers such as
    // expect and attachPrimes can compare without testing atEnd first.
    char32_t peek() const { return atEnd() ? 0 : s_[pos_]; }

    void skipSpace() {
        while (!atEnd()) {
            if (isSpace(s_[pos_])) {
                ++pos_;
            } else if (s_[pos_] == '%') {
                // A comment runs up to the newline but leaves it in place; the next turn of the
                // outer loop skips it as white space. An escaped \% doesn't get here, because
                // readCommand takes the percent sign together with its backslash.
                while (!atEnd() && s_[pos_] != '\n')
                    ++pos_;
            } else {
                return;
            }
        }
    }

    // The name of the control sequence at pos_ (which is a backslash), without consuming it.
    QString peekCommand(size_t* length = nullptr) const {
        // A name is either a run of ASCII letters or exactly one other character. For \alpha2 the
        // scan stops at the digit, giving the name "alpha" and a length of 6, since the length
        // includes the backslash. For \,x the name is just the comma.
        size_t p = pos_ + 1;
        if (p >= s_.size())
            fail("backslash at the end");
        if (isLetter(s_[p])) {
            while (p < s_.size() && isLetter(s_[p]))
                ++p;
        } else {
            ++p;
        }
        if (length)
            *length = p - pos_;
        return QString::fromStdU32String(s_.substr(pos_ + 1, p - pos_ - 1));
    }

    // Must be called with pos_ on a backslash, as peekCommand skips that character without
    // checking it. White space after the name is left for the next reader to skip.
    QString readCommand() {
        size_t length = 0;
        QString name = peekCommand(&length);
        pos_ += length;
        // A starred form (\operatorname*) keeps its star.
        if (!atEnd() && s_[pos_] == '*' && name == QLatin1String("operatorname")) {
            ++pos_;
            name += QLatin1Char('*');
        }
        return name;
    }

    // Reads nodes until a terminator that stops allows, and leaves that terminator unread for the
    // caller. The stops aren't inherited by nested lists: inside {...} within a matrix cell, an &
    // is an error because that inner list accepts only a closing brace.
    MathList parseList(unsigned stops) {
        DepthGuard guard(depth_);
        MathList list;
        const MathVariant outerVariant = variant_;
        for (;;) {
            skipSpace();
            if (atEnd()) {
                if (stops & (stopBrace | stopBracket | stopCell | stopRight))
                    fail("formula ends inside a group");
                break;
            }
            const char32_t c = peek();
            if (c == '}') {
                if (!(stops & stopBrace))
                    fail("unbalanced closing brace");
                break;
            }
            // Without stopBracket the bracket isn't an error: it falls through to parseAtom and
            // becomes an ordinary closing symbol, so an interval such as [0,1] works outside
            // optional arguments.
            if (c == ']' && (stops & stopBracket))
                break;
            if (c == '&') {
                if (!(stops & stopCell))
                    fail("alignment tab outside an environment");
                break;
            }
            // Scripts change the node already at the end of the list, so they are handled here,
            // where the list is at hand, and not in parseAtom.
            if (c == '^' || c == '_') {
                ++pos_;
                attachScript(list, c == '^');
                continue;
            }
            if (c == '\'') {
                attachPrimes(list);
                continue;
            }
            if (c == '\\') {
                // The name is only peeked at, because a terminator must stay in the input and any
                // other command is read again in full by parseAtom.
                const QString name = peekCommand();
                if (name == QLatin1String("\\") || name == QLatin1String("cr") || name == QLatin1String("end")) {
                    if (!(stops & stopCell))
                        fail("line break or \\end outside an environment");
                    break;
                }
                if (name == QLatin1String("right") || name == QLatin1String("middle")) {
                    if (!(stops & stopRight))
                        fail("\\right without \\left");
                    break;
                }
                // This has to come before parseAtom, where both words would be dropped through
                // parseIgnored. Scripts are stored inside the operator's own node, so
                // \sum_{i}\limits still finds the operator at the back of the list.
                if (name == QLatin1String("limits") || name == QLatin1String("nolimits")) {
                    readCommand();
                    if (list.empty() || list.back().kind != NodeKind::bigOperator)
                        fail("limits controls follow an operator");
                    // 1 forces limits above and below and -1 forces scripts to the side. This
                    // overwrites the value the operator was created with, and the last control
                    // given wins.
                    list.back().limits = name == QLatin1String("limits") ? 1 : -1;
                    continue;
                }
            }
            // Commands without visible output, such as \nonumber, give no node and leave the list
            // as it was.
            if (auto node = parseAtom())
                list.push_back(std::move(*node));
        }
        variant_ = outerVariant;
        return list;
    }

    // Stores the next argument as the script of the last node. The order of _ and ^ doesn't
    // matter, since x_1^2 and x^2_1 fill the same two slots, but x^1^2 finds its slot taken and
    // fails.
    void attachScript(MathList& list, bool superscript) {
        // A script with nothing to hold it, as in ^2 at the start or after a space command, gets
        // an empty group as its base, so that spaces and style switches don't receive scripts.
        if (list.empty() || list.back().kind == NodeKind::space || list.back().kind == NodeKind::styleChange)
            list.push_back(groupNode({}));
        MathNode& base = list.back();
        auto& slot = superscript ? base.sup : base.sub;
        if (slot)
            fail(superscript ? "double superscript" : "double subscript");
        slot = parseArgument();
    }

    // The font's prime is drawn raised already, so f' is f followed by the prime, and a later
    // script attaches to both.
    void attachPrimes(MathList& list) {
        MathList primed;
        if (!list.empty() && list.back().kind != NodeKind::space && list.back().kind != NodeKind::styleChange) {
            // The base moves into the group with the scripts it already has, so x^2' becomes a
            // group of x^2 and a prime and isn't taken for a double superscript. The group's own
            // script slots are still free, which lets f'^2 through.
            primed.push_back(std::move(list.back()));
            list.pop_back();
        }
        while (peek() == '\'') {
            ++pos_;
            primed.push_back(symbolNode(0x2032, AtomClass::ord));
        }
        list.push_back(groupNode(std::move(primed)));
    }

    // Reads a braced list or, without braces, a single atom: \frac12 gives 1 over 2, and in x^10
    // only the 1 is raised.
    MathList parseArgument() {
        // Needed besides the guard in parseList, because unbraced arguments such as
        // \sqrt\sqrt\sqrt x recurse through parseAtom and parseCommand without opening a list.
        DepthGuard guard(depth_);
        skipSpace();
        if (atEnd())
            fail("missing argument");
        const char32_t c = peek();
        if (c == '{') {
            ++pos_;
            MathList list = parseList(stopBrace);
            expect('}');
            return list;
        }
        if (c == '}' || c == '&' || c == '^' || c == '_')
            fail("missing argument");
        auto node = parseAtom();
        // A command that yields no node, such as \nonumber, can't serve as an argument, although a
        // list would skip it.
        if (!node)
            fail("missing argument");
        return {std::move(*node)};
    }

    // Callers pass ASCII characters only, which the narrowing to char in the message relies on. At
    // the end of the input peek gives 0, so a missing terminator fails here too.
    void expect(char32_t c) {
        skipSpace();
        if (peek() != c)
            fail(std::string("expected ") + char(c));
        ++pos_;
    }

    // The text between braces, as written (used for environment names, \text and column specs).
    QString readRawGroup() {
        skipSpace();
        if (peek() != '{') {
            if (atEnd() || peek() == '}')
                fail("missing argument");
            // Without braces the argument is one character, as for parseArgument, but it isn't
            // interpreted.
            return QString::fromUcs4(&s_[pos_++], 1);
        }
        ++pos_;
        std::u32string out;
        int nesting = 0;
        while (!atEnd()) {
            const char32_t c = s_[pos_++];
            if (c == '{') {
                ++nesting;
            } else if (c == '}') {
                // The outer braces are dropped and inner ones kept: {a{b}c} yields a{b}c, because
                // the first closing brace only brings nesting back from 1 to 0 and the next one
                // ends the group.
                if (nesting == 0)
                    return QString::fromStdU32String(out);
                --nesting;
            } else if (c == '\\' && !atEnd()) {
                // The backslash and the character after it are copied as a pair, so \} neither
                // closes the group nor changes the nesting count. The escape stays in the result
                // for readText to resolve.
                out += c;
                out += s_[pos_++];
                continue;
            }
            out += c;
        }
        fail("unclosed brace");
    }

    // \text content: escapes resolved; any other command is refused.
    QString readText() {
        const QString raw = readRawGroup();
        QString out;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const QChar c = raw.at(i);
            // Bare braces only group and leave no trace in the text. Escaped ones are handled
            // further down, since their backslash comes first and the loop steps over both
            // characters.
            if (c == QLatin1Char('{') || c == QLatin1Char('}'))
                continue;
            if (c == QLatin1Char('~')) {
                out += QChar(0xA0);
                continue;
            }
            if (c == QLatin1Char('$'))
                fail("math inside text is not supported");
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (++i >= raw.size())
                fail("backslash at the end of text");
            const QChar e = raw.at(i);
            if (QStringLiteral("{}$%&_# ,").contains(e)) {
                out += e == QLatin1Char(',') ? QChar(0x2009) : e;
                continue;
            }
            // Collects the ASCII letters of a command name. If the character after the backslash
            // isn't a letter, the word is empty and is refused as unknown.
            qsizetype j = i;
            while (j < raw.size() && raw.at(j).isLetter() && raw.at(j).unicode() < 128)
                ++j;
            const QString word = raw.mid(i, j - i);
            if (word == QLatin1String("textbackslash"))
                out += QLatin1Char('\\');
            else if (word == QLatin1String("quad"))
                out += QStringLiteral("\u2003");
            else
                fail("unknown command in text");
            // Steps back one because the loop's ++i then lands on the first character after the
            // name.
            i = j - 1;
        }
        return out;
    }

    // Returns the token as written, with the backslash for commands, since that is the spelling
    // delimiterCodePoint looks up and the environment table uses.
    QString readDelimiter() {
        skipSpace();
        if (atEnd())
            fail("missing delimiter");
        QString token;
        if (peek() == '\\') {
            token = QLatin1Char('\\') + readCommand();
        } else {
            token = QString::fromUcs4(&s_[pos_], 1);
            ++pos_;
        }
        // Tests whether a value is present, not whether it is nonzero: the null delimiter "." has
        // code point 0 and must be accepted here.
        if (!delimiterCodePoint(token))
            fail("not a delimiter");
        return token;
    }

    // The caller must have skipped white space and ruled out the end of the input, because a
    // character is consumed here without another check.
    std::optional<MathNode> parseAtom() {
        const char32_t c = peek();
        if (c == '{') {
            ++pos_;
            MathList body = parseList(stopBrace);
            expect('}');
            return groupNode(std::move(body));
        }
        if (c == '\\')
            return parseCommand(readCommand());
        ++pos_;
        if (isLetter(c))
            return symbolNode(c, AtomClass::ord, variant_);
        // Digits stay upright when no font is set, while letters keep the normal variant. Inside
        // \mathbf both take the bold variant.
        if (c >= '0' && c <= '9')
            return symbolNode(c, AtomClass::ord, variant_ == MathVariant::normal ? MathVariant::roman : variant_);
        switch (c) {
        // The typed hyphen and asterisk are replaced by the minus sign (U+2212) and the asterisk
        // operator (U+2217).
        case '-':
            return symbolNode(0x2212, AtomClass::bin);
        case '*':
            return symbolNode(0x2217, AtomClass::bin);
        case '~':
            return spaceNode(1.0 / 3);
        case '#': case '$': case '\\': case ']':
            if (c == ']')
                return symbolNode(c, AtomClass::close);
            fail("character not allowed in math");
        default:
            break;
        }
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            fail("control character in math");
        // Greek and other letters typed directly follow the variant like their commands.
        const MathVariant v = (c >= 0x391 && c <= 0x3C9) ? variant_ : MathVariant::roman;
        return symbolNode(c, classOfCharacter(c), v);
    }

    using CommandHandler = std::optional<MathNode> (Parser::*)(const QString& name);

    // Commands with a parser of their own. The families kept in lookup tables (spaces, sized
    // delimiters, text and font switches, operator names, accents, atom classes, symbols) are
    // tried in parseCommand; no name stands in both, so the order between them does not matter.
    // "mod" is an operator name, so only \pmod takes an argument.
    static const QHash<QString, CommandHandler>& commandHandlers() {
        static const QHash<QString, CommandHandler> handlers = [] {
            QHash<QString, CommandHandler> h;
            const auto add = [&h](std::initializer_list<const char*> names, CommandHandler handler) {
                for (const char* name : names) h.insert(QLatin1String(name), handler);
            };
            add({"frac", "dfrac", "tfrac", "cfrac"}, &Parser::parseFraction);
            add({"binom", "dbinom", "tbinom"}, &Parser::parseBinomial);
            add({"sqrt"}, &Parser::parseRadical);
            add({"left"}, &Parser::parseLeftRightCommand);
            add({"begin"}, &Parser::parseBegin);
            // The starred key can match because readCommand joins the star to this one name; for
            // other commands the star stays in the input as an operator.
            add({"operatorname", "operatorname*"}, &Parser::parseOperatorName);
            add({"bmod"}, &Parser::parseBmod);
            add({"pmod"}, &Parser::parsePmod);
            add({"overline", "underline"}, &Parser::parseLine);
            add({"overbrace", "underbrace"}, &Parser::parseBrace);
            add({"overset", "underset", "stackrel"}, &Parser::parseStacked);
            add({"xrightarrow", "xleftarrow"}, &Parser::parseExtensibleArrow);
            add({"displaystyle", "textstyle", "scriptstyle", "scriptscriptstyle"}, &Parser::parseStyleChange);
            add({"phantom", "hphantom", "vphantom"}, &Parser::parsePhantom);
            add({"not"}, &Parser::parseNegation);
            add({"hline", "nonumber", "notag", "limits", "nolimits"}, &Parser::parseIgnored);
            add({"label", "tag"}, &Parser::parseIgnoredWithArgument);
            return h;
        }();
        return handlers;
    }

    static const QHash<QString, AtomClass>& classCommands() {
        static const QHash<QString, AtomClass> classes = {
            {QStringLiteral("mathord"), AtomClass::ord},     {QStringLiteral("mathop"), AtomClass::op},
            {QStringLiteral("mathbin"), AtomClass::bin},     {QStringLiteral("mathrel"), AtomClass::rel},
            {QStringLiteral("mathopen"), AtomClass::open},   {QStringLiteral("mathclose"), AtomClass::close},
            {QStringLiteral("mathpunct"), AtomClass::punct}, {QStringLiteral("mathinner"), AtomClass::inner}};
        return classes;
    }

    std::optional<MathNode> parseCommand(const QString& name) {
        if (auto space = spaceCommands().constFind(name); space != spaceCommands().constEnd())
            return spaceNode(*space);
        if (auto handler = commandHandlers().constFind(name); handler != commandHandlers().constEnd())
            return (this->*(*handler))(name);
        if (auto level = bigLevel(name))
            return sizedDelimiterNode(name, *level);
        if (auto text = textCommands().constFind(name); text != textCommands().constEnd()) {
            MathNode node;
            node.kind = NodeKind::text;
            node.variant = *text;
            node.text = readText();
            return node;
        }
        if (auto font = fontCommands().constFind(name); font != fontCommands().constEnd()) {
            // The outer font is put back right after the argument, so in \mathbf xy only x is
            // bold.
            const MathVariant outer = variant_;
            variant_ = *font;
            MathList body = parseArgument();
            variant_ = outer;
            return groupNode(std::move(body));
        }
        bool limits = false;
        if (auto op = operatorName(name, &limits))
            return operatorNode(*op, AtomClass::op, limits ? 0 : -1);
        if (auto accent = accentCommands().constFind(name); accent != accentCommands().constEnd()) {
            MathNode node;
            node.kind = NodeKind::accent;
            node.accent = *accent;
            // The prefix test makes \widehat and \overrightarrow stretch over their body, while
            // \hat and \vec keep a fixed size even though \widehat and \hat share a mark.
            node.stretchy = name.startsWith(QLatin1String("wide")) || name.startsWith(QLatin1String("over"));
            node.body = parseArgument();
            return node;
        }
        if (auto cls = classCommands().constFind(name); cls != classCommands().constEnd())
            return groupNode(parseArgument(), *cls);
        if (auto symbol = symbolForCommand(name))
            return symbolCommandNode(name, *symbol);
        fail("unknown command \\" + name.toStdString());
    }

    // Builds an operator written as a word. The operatorName flag tells it apart from symbols like
    // \sum, which symbolCommandNode gives the same node kind.
    static MathNode operatorNode(QString text, AtomClass atomClass, int limits) {
        MathNode node;
        node.kind = NodeKind::bigOperator;
        node.atomClass = atomClass;
        node.operatorName = true;
        node.text = std::move(text);
        node.limits = limits;
        return node;
    }

    MathNode sizedDelimiterNode(const QString& name, int level) {
        MathNode node;
        node.kind = NodeKind::sizedDelimiter;
        node.sizeLevel = level;
        node.leftDelim = readDelimiter();
        // The last letter of the command sets the class: \bigl opens, \bigr closes and \bigm is a
        // relation. Plain \big ends in g and falls through to ord.
        const QChar suffix = name.back();
        node.atomClass = suffix == QLatin1Char('l')   ? AtomClass::open
                         : suffix == QLatin1Char('r') ? AtomClass::close
                         : suffix == QLatin1Char('m') ? AtomClass::rel
                                                      : AtomClass::ord;
        return node;
    }

    MathNode symbolCommandNode(const QString& name, const MathSymbol& symbol) {
        if (symbol.atomClass == AtomClass::op) {
            MathNode node = symbolNode(symbol.codePoint, AtomClass::op);
            node.kind = NodeKind::bigOperator;
            // Integrals keep their scripts at the side by default, other large operators use 0 as
            // in parseCommand; a following \limits or \nolimits can still change either.
            node.limits = isIntegral(symbol.codePoint) ? -1 : 0;
            return node;
        }
        // The range runs past omega (U+03C9) up to U+03F5 to take in variant letter forms such as
        // U+03D5. These follow the current font, and other symbols stay roman.
        const bool greek = (symbol.codePoint >= 0x391 && symbol.codePoint <= 0x3F5);
        MathNode node = symbolNode(symbol.codePoint, symbol.atomClass, greek ? variant_ : MathVariant::roman);
        if (name == QLatin1String("iff") || name == QLatin1String("implies") ||
            name == QLatin1String("impliedby"))
            return groupNode({spaceNode(5.0 / 18), node, spaceNode(5.0 / 18)}, AtomClass::rel);
        return node;
    }

    // An optional argument in brackets, as \sqrt[3]{x} and \xrightarrow[below]{above} take it.
    MathList optionalArgument() {
        skipSpace();
        if (peek() != '[')
            return {};
        ++pos_;
        MathList list = parseList(stopBracket);
        expect(']');
        return list;
    }

    // The numerator comes first in the source, so the two reads can't be swapped. Plain \frac
    // leaves style at its default, and the d and t forms fix it.
    std::optional<MathNode> parseFraction(const QString& name) {
        MathNode node;
        node.kind = NodeKind::fraction;
        node.body = parseArgument();
        node.lower = parseArgument();
        if (name == QLatin1String("dfrac") || name == QLatin1String("cfrac"))
            node.style = MathStyle::display;
        if (name == QLatin1String("tfrac"))
            node.style = MathStyle::text;
        return node;
    }

    // A binomial is a fraction without a rule, enclosed in parentheses.
    std::optional<MathNode> parseBinomial(const QString& name) {
        MathNode node;
        node.kind = NodeKind::fraction;
        node.hasRule = false;
        node.leftDelim = QStringLiteral("(");
        node.rightDelim = QStringLiteral(")");
        node.body = parseArgument();
        node.lower = parseArgument();
        if (name == QLatin1String("dbinom"))
            node.style = MathStyle::display;
        if (name == QLatin1String("tbinom"))
            node.style = MathStyle::text;
        return node;
    }

    std::optional<MathNode> parseRadical(const QString&) {
        MathNode node;
        node.kind = NodeKind::radical;
        node.upper = optionalArgument();
        node.body = parseArgument();
        return node;
    }

    std::optional<MathNode> parseLeftRightCommand(const QString&) { return parseLeftRight(); }

    std::optional<MathNode> parseBegin(const QString&) { return parseEnvironment(readRawGroup().trimmed()); }

    std::optional<MathNode> parseOperatorName(const QString& name) {
        // The starred form gets 0 and the plain one -1, the same values that named operators
        // receive in parseCommand. The name is read as text, so its letters aren't split into
        // separate math symbols.
        MathNode node =
            operatorNode(readText().trimmed(), AtomClass::op, name.endsWith(QLatin1Char('*')) ? 0 : -1);
        if (node.text.isEmpty())
            fail("empty operator name");
        return node;
    }

    std::optional<MathNode> parseBmod(const QString&) {
        // Shares the operator node but has class bin, so that it is treated as a binary operator
        // between its operands.
        return operatorNode(QStringLiteral("mod"), AtomClass::bin, -1);
    }

    std::optional<MathNode> parsePmod(const QString&) {
        MathList inner;
        inner.push_back(spaceNode(0.444));
        inner.push_back(symbolNode('(', AtomClass::open));
        MathNode mod;
        mod.kind = NodeKind::text;
        mod.text = QStringLiteral("mod");
        mod.variant = MathVariant::roman;
        inner.push_back(mod);
        inner.push_back(spaceNode(0.333));
        MathList argument = parseArgument();
        // The argument's nodes are spliced in next to the parentheses instead of being nested in a
        // group of their own.
        inner.insert(inner.end(), argument.begin(), argument.end());
        inner.push_back(symbolNode(')', AtomClass::close));
        return groupNode(std::move(inner));
    }

    std::optional<MathNode> parseLine(const QString& name) {
        MathNode node;
        node.kind = name == QLatin1String("overline") ? NodeKind::overline : NodeKind::underline;
        node.body = parseArgument();
        return node;
    }

    std::optional<MathNode> parseBrace(const QString& name) {
        MathNode node;
        node.kind = NodeKind::overUnder;
        node.accent = name == QLatin1String("overbrace") ? 0x23DE : 0x23DF;
        node.stretchy = true;
        node.limits = 1;
        node.body = parseArgument();
        return node;
    }

    std::optional<MathNode> parseStacked(const QString& name) {
        MathNode node;
        node.kind = NodeKind::overUnder;
        // The annotation precedes the base in the source, as in \overset{a}{b}, so it is read
        // first and held until the base is parsed.
        MathList script = parseArgument();
        node.body = parseArgument();
        (name == QLatin1String("underset") ? node.lower : node.upper) = std::move(script);
        // \stackrel is a relation by definition. The others take the class of a base made of one
        // node, so a decorated relation stays a relation; a longer or empty base counts as ord.
        node.atomClass = name == QLatin1String("stackrel") ? AtomClass::rel
                         : node.body.size() == 1           ? node.body.front().atomClass
                                                           : AtomClass::ord;
        return node;
    }

    std::optional<MathNode> parseExtensibleArrow(const QString& name) {
        MathNode node;
        node.kind = NodeKind::overUnder;
        node.atomClass = AtomClass::rel;
        node.accent = name == QLatin1String("xrightarrow") ? 0x2192 : 0x2190;
        node.stretchy = true;
        // The bracketed text goes below and must be read before the braced text above. The body
        // stays empty, as the arrow itself is given by accent.
        node.lower = optionalArgument();
        node.upper = parseArgument();
        return node;
    }

    // Takes no argument: the node is a marker in the surrounding list. attachScript and
    // attachPrimes refuse it as a base, so \displaystyle^2 puts the script on an empty group.
    std::optional<MathNode> parseStyleChange(const QString& name) {
        MathNode node;
        node.kind = NodeKind::styleChange;
        node.style = name == QLatin1String("displaystyle")  ? MathStyle::display
                     : name == QLatin1String("textstyle")   ? MathStyle::text
                     : name == QLatin1String("scriptstyle") ? MathStyle::script
                                                            : MathStyle::scriptScript;
        return node;
    }

    std::optional<MathNode> parsePhantom(const QString&) {
        MathNode node;
        node.kind = NodeKind::phantom;
        node.body = parseArgument();
        return node;
    }

    std::optional<MathNode> parseNegation(const QString&) {
        skipSpace();
        QString target;
        if (peek() == '\\')
            target = QLatin1Char('\\') + readCommand();
        else if (!atEnd())
            target = QString::fromUcs4(&s_[pos_++], 1);
        // If the input ends after \not, target is empty and matches no key, so that case fails
        // here as well.
        auto negated = negations().constFind(target);
        if (negated == negations().constEnd())
            fail("\\not before an unsupported symbol");
        // The negated quantifier is an ordinary symbol, while the other entries are relations and
        // are spaced as such.
        return symbolNode(*negated, target == QLatin1String("\\exists") ? AtomClass::ord : AtomClass::rel);
    }

    // An empty result drops the command in a list but is an error where an argument is required,
    // as in \frac\hline.
    std::optional<MathNode> parseIgnored(const QString&) { return std::nullopt; }

    std::optional<MathNode> parseIgnoredWithArgument(const QString&) {
        // The argument is read raw, so a label such as eq:a_b isn't parsed as a formula with a
        // subscript.
        readRawGroup();
        return std::nullopt;
    }

    static std::optional<int> bigLevel(const QString& name) {
        static const QHash<QString, int> levels = [] {
            QHash<QString, int> l;
            const std::pair<const char*, int> bases[] = {{"big", 1}, {"Big", 2}, {"bigg", 3}, {"Bigg", 4}};
            // Combines the four sizes with the four endings into 16 names, so \Bigr has level 2,
            // the same as \Big.
            for (auto [base, level] : bases)
                for (const char* suffix : {"", "l", "r", "m"})
                    l.insert(QLatin1String(base) + QLatin1String(suffix), level);
            return l;
        }();
        if (auto it = levels.constFind(name); it != levels.constEnd())
            return *it;
        return std::nullopt;
    }

    MathNode parseLeftRight() {
        MathNode node;
        node.kind = NodeKind::leftRight;
        node.atomClass = AtomClass::inner;
        node.leftDelim = readDelimiter();
        for (;;) {
            // Returns only in front of \right or \middle, since any other terminator or the end of
            // the input throws. The command read below is therefore one of these two.
            MathList part = parseList(stopRight);
            node.body.insert(node.body.end(), part.begin(), part.end());
            skipSpace();
            const QString command = readCommand();
            if (command == QLatin1String("right"))
                break;
            MathNode middle;
            middle.kind = NodeKind::sizedDelimiter;
            // -1 lies outside the levels 1 to 4 of \big and its relatives, which marks this
            // delimiter as a \middle. It is stored in the body between the parts it separates.
            middle.sizeLevel = -1;
            middle.leftDelim = readDelimiter();
            node.body.push_back(std::move(middle));
        }
        node.rightDelim = readDelimiter();
        return node;
    }

    MathNode parseEnvironment(const QString& name) {
        MathNode node;
        node.kind = NodeKind::matrix;
        node.atomClass = AtomClass::inner;
        node.environment = name;
        // An equation holds one formula and no grid, so it becomes a plain group. A line break
        // inside it stops the list, and endEnvironment then refuses it as a mismatched \end.
        if (name == QLatin1String("equation") || name == QLatin1String("equation*")) {
            MathList body = parseList(stopCell);
            endEnvironment(name);
            return groupNode(std::move(body));
        }
        // The delimiters implied by each environment, where "." stands for none: cases has a brace
        // only on the left, rcases only on the right. This table is also the list of accepted
        // names.
        static const QHash<QString, std::pair<QString, QString>> delimiters = {
            {QStringLiteral("matrix"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("smallmatrix"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("pmatrix"), {QStringLiteral("("), QStringLiteral(")")}},
            {QStringLiteral("bmatrix"), {QStringLiteral("["), QStringLiteral("]")}},
            {QStringLiteral("Bmatrix"), {QStringLiteral("\\{"), QStringLiteral("\\}")}},
            {QStringLiteral("vmatrix"), {QStringLiteral("|"), QStringLiteral("|")}},
            {QStringLiteral("Vmatrix"), {QStringLiteral("\\|"), QStringLiteral("\\|")}},
            {QStringLiteral("cases"), {QStringLiteral("\\{"), QStringLiteral(".")}},
            {QStringLiteral("dcases"), {QStringLiteral("\\{"), QStringLiteral(".")}},
            {QStringLiteral("rcases"), {QStringLiteral("."), QStringLiteral("\\}")}},
            {QStringLiteral("aligned"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("align"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("align*"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("alignedat"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("split"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("gathered"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("gather"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("gather*"), {QStringLiteral("."), QStringLiteral(".")}},
            {QStringLiteral("array"), {QStringLiteral("."), QStringLiteral(".")}}};
        auto delims = delimiters.constFind(name);
        if (delims == delimiters.constEnd())
            fail("unknown environment " + name.toStdString());
        node.leftDelim = delims->first;
        node.rightDelim = delims->second;
        if (name == QLatin1String("array")) {
            for (QChar c : readRawGroup())
                if (c == QLatin1Char('l') || c == QLatin1Char('c') || c == QLatin1Char('r'))
                    node.columnAlign += c;
        }
        if (name == QLatin1String("alignedat"))
            readRawGroup();

        std::vector<MathList> row;
        for (;;) {
            // Each pass adds one cell to the current row, including empty ones, so a&&b gives
            // three cells with the middle one empty.
            row.push_back(parseList(stopCell));
            skipSpace();
            if (peek() == '&') {
                ++pos_;
                continue;
            }
            const QString command = readCommand();
            // Leaves the loop with the last row still pending; it is added below, because the
            // final row usually has no line break behind it.
            if (command == QLatin1String("end"))
                break;
            node.rows.push_back(std::move(row));
            // A moved-from vector has an unspecified state, so it is cleared before the next row
            // is collected.
            row.clear();
            skipSpace();
            if (peek() == '[') {  // \\[4pt]: the extra row gap is not honoured.
                while (!atEnd() && peek() != ']')
                    ++pos_;
                expect(']');
            }
        }
        if (!(row.size() == 1 && row.front().empty()) || node.rows.empty())
            node.rows.push_back(std::move(row));
        // \end is already consumed here, so only its name is left to compare. Inner environments
        // have read their own \end by then, so this name belongs to the current one.
        if (readRawGroup().trimmed() != name)
            fail("mismatched \\end");
        return node;
    }

    void endEnvironment(const QString& name) {
        skipSpace();
        if (readCommand() != QLatin1String("end") || readRawGroup().trimmed() != name)
            fail("mismatched \\end");
    }
};

}  // namespace

// Each call uses a new Parser, so no cursor or font carries over, even after an error. Empty or
// blank input gives an empty list.
MathList parseTex(const QString& tex) { return Parser(tex).parseAll(); }

}  // namespace idealoom::math
