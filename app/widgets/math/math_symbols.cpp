/*
 * Answers what a TeX command or a typed character means in a formula: its code point, its spacing
 * class, whether it can serve as a delimiter, and which code point draws it in a given letter
 * style. One table of named symbols, built on first use, feeds the command lookup, the delimiter
 * lookup and the class lookup for typed characters, so a change to an entry can show up in all
 * three. Upright operator names such as those of sine or limit live in a separate table. Command
 * names are stored without their backslash, while delimiter tokens arrive with it.
 */
#include "widgets/math/math_symbols.h"

#include <QHash>

namespace idealoom::math {

namespace {

using A = AtomClass;

// The table is a function-local static, so it is filled once, on the first call, and only read
// afterwards. Callers may keep the reference. Inserting a name twice would silently replace the
// earlier entry.
const QHash<QString, MathSymbol>& symbolTable() {
    static const QHash<QString, MathSymbol> table = [] {
        QHash<QString, MathSymbol> t;
        auto add = [&t](const char* name, char32_t cp, AtomClass cls) { t.insert(QLatin1String(name), {cp, cls}); };
        // Greek
        const std::pair<const char*, char32_t> greek[] = {
            {"alpha", 0x3B1}, {"beta", 0x3B2}, {"gamma", 0x3B3}, {"delta", 0x3B4}, {"epsilon", 0x3F5},
            {"varepsilon", 0x3B5}, {"zeta", 0x3B6}, {"eta", 0x3B7}, {"theta", 0x3B8}, {"vartheta", 0x3D1},
            {"iota", 0x3B9}, {"kappa", 0x3BA}, {"lambda", 0x3BB}, {"mu", 0x3BC}, {"nu", 0x3BD}, {"xi", 0x3BE},
            {"omicron", 0x3BF}, {"pi", 0x3C0}, {"varpi", 0x3D6}, {"rho", 0x3C1}, {"varrho", 0x3F1},
            {"sigma", 0x3C3}, {"varsigma", 0x3C2}, {"tau", 0x3C4}, {"upsilon", 0x3C5}, {"phi", 0x3D5},
            {"varphi", 0x3C6}, {"chi", 0x3C7}, {"psi", 0x3C8}, {"omega", 0x3C9}, {"Gamma", 0x393},
            {"Delta", 0x394}, {"Theta", 0x398}, {"Lambda", 0x39B}, {"Xi", 0x39E}, {"Pi", 0x3A0},
            {"Sigma", 0x3A3}, {"Upsilon", 0x3A5}, {"Phi", 0x3A6}, {"Psi", 0x3A8}, {"Omega", 0x3A9},
            {"varkappa", 0x3F0}, {"digamma", 0x3DD}};
        // These are the plain Greek code points, which applyVariant can restyle later. Under the
        // normal variant alpha, 0x3B1, becomes the italic 0x1D6FC, while Gamma, 0x393, stays
        // upright.
        for (auto [name, cp] : greek)
            add(name, cp, A::ord);
        // Relations
        const std::pair<const char*, char32_t> rel[] = {
            {"leq", 0x2264}, {"le", 0x2264}, {"geq", 0x2265}, {"ge", 0x2265}, {"neq", 0x2260}, {"ne", 0x2260},
            {"equiv", 0x2261}, {"approx", 0x2248}, {"sim", 0x223C}, {"simeq", 0x2243}, {"cong", 0x2245},
            {"propto", 0x221D}, {"ll", 0x226A}, {"gg", 0x226B}, {"subset", 0x2282}, {"supset", 0x2283},
            {"subseteq", 0x2286}, {"supseteq", 0x2287}, {"subsetneq", 0x228A}, {"supsetneq", 0x228B},
            {"nsubseteq", 0x2288}, {"in", 0x2208}, {"ni", 0x220B}, {"notin", 0x2209}, {"perp", 0x27C2},
            {"parallel", 0x2225}, {"mid", 0x2223}, {"nmid", 0x2224}, {"models", 0x22A8}, {"vdash", 0x22A2},
            {"dashv", 0x22A3}, {"prec", 0x227A}, {"succ", 0x227B}, {"preceq", 0x2AAF}, {"succeq", 0x2AB0},
            {"asymp", 0x224D}, {"doteq", 0x2250}, {"leqslant", 0x2A7D}, {"geqslant", 0x2A7E},
            {"coloneqq", 0x2254}, {"triangleq", 0x225C}, {"nleq", 0x2270}, {"ngeq", 0x2271},
            {"sqsubseteq", 0x2291}, {"sqsupseteq", 0x2292}, {"lesssim", 0x2272}, {"gtrsim", 0x2273},
            {"to", 0x2192}, {"rightarrow", 0x2192}, {"leftarrow", 0x2190}, {"gets", 0x2190},
            {"leftrightarrow", 0x2194}, {"Rightarrow", 0x21D2}, {"Leftarrow", 0x21D0},
            {"Leftrightarrow", 0x21D4}, {"iff", 0x27FA}, {"implies", 0x27F9}, {"impliedby", 0x27F8},
            {"mapsto", 0x21A6}, {"longrightarrow", 0x27F6}, {"longleftarrow", 0x27F5},
            {"longleftrightarrow", 0x27F7}, {"Longrightarrow", 0x27F9}, {"Longleftarrow", 0x27F8},
            {"Longleftrightarrow", 0x27FA}, {"longmapsto", 0x27FC}, {"uparrow", 0x2191}, {"downarrow", 0x2193},
            {"updownarrow", 0x2195}, {"Uparrow", 0x21D1}, {"Downarrow", 0x21D3}, {"nearrow", 0x2197},
            {"searrow", 0x2198}, {"swarrow", 0x2199}, {"nwarrow", 0x2196}, {"hookrightarrow", 0x21AA},
            {"hookleftarrow", 0x21A9}, {"rightleftharpoons", 0x21CC}, {"leftrightharpoons", 0x21CB},
            {"rightharpoonup", 0x21C0}, {"rightharpoondown", 0x21C1}, {"leftharpoonup", 0x21BC},
            {"leadsto", 0x21DD}, {"therefore", 0x2234}, {"because", 0x2235}, {"approxeq", 0x224A},
            {"ncong", 0x2247}, {"nsim", 0x2241}, {"bowtie", 0x22C8}, {"smile", 0x2323}, {"frown", 0x2322}};
        // Several names may share a code point, as "to" and "rightarrow" do. Keep a code point out
        // of both this list and the binary one: classOfCharacter inverts the table, and the class
        // it found would then depend on hash order.
        for (auto [name, cp] : rel)
            add(name, cp, A::rel);
        // Binary operators
        const std::pair<const char*, char32_t> bin[] = {
            {"pm", 0xB1}, {"mp", 0x2213}, {"times", 0xD7}, {"div", 0xF7}, {"cdot", 0x22C5}, {"ast", 0x2217},
            {"star", 0x22C6}, {"circ", 0x2218}, {"bullet", 0x2219}, {"cap", 0x2229}, {"cup", 0x222A},
            {"wedge", 0x2227}, {"land", 0x2227}, {"vee", 0x2228}, {"lor", 0x2228}, {"setminus", 0x2216},
            {"oplus", 0x2295}, {"ominus", 0x2296}, {"otimes", 0x2297}, {"oslash", 0x2298}, {"odot", 0x2299},
            {"dagger", 0x2020}, {"ddagger", 0x2021}, {"amalg", 0x2A3F}, {"sqcap", 0x2293}, {"sqcup", 0x2294},
            {"uplus", 0x228E}, {"diamond", 0x22C4}, {"triangleleft", 0x25C3}, {"triangleright", 0x25B9},
            {"wr", 0x2240}, {"bigtriangleup", 0x25B3}, {"bigtriangledown", 0x25BD}, {"cdotp", 0x22C5}};
        // A code point may also appear among the ordinary symbols with another class. 0x25B3 is
        // binary as "bigtriangleup" and ordinary as "triangle"; typed directly it counts as
        // binary, because the inverted table takes only relations and binary operators.
        for (auto [name, cp] : bin)
            add(name, cp, A::bin);
        // Ordinary symbols
        const std::pair<const char*, char32_t> ord[] = {
            {"infty", 0x221E}, {"partial", 0x2202}, {"nabla", 0x2207}, {"forall", 0x2200}, {"exists", 0x2203},
            {"nexists", 0x2204}, {"emptyset", 0x2205}, {"varnothing", 0x2205}, {"neg", 0xAC}, {"lnot", 0xAC},
            {"hbar", 0x210F}, {"ell", 0x2113}, {"Re", 0x211C}, {"Im", 0x2111}, {"aleph", 0x2135},
            {"beth", 0x2136}, {"wp", 0x2118}, {"prime", 0x2032}, {"angle", 0x2220}, {"triangle", 0x25B3},
            {"top", 0x22A4}, {"bot", 0x22A5}, {"surd", 0x221A}, {"degree", 0xB0}, {"imath", 0x1D6A4},
            {"jmath", 0x1D6A5}, {"flat", 0x266D}, {"natural", 0x266E}, {"sharp", 0x266F},
            {"clubsuit", 0x2663}, {"diamondsuit", 0x2662}, {"heartsuit", 0x2661}, {"spadesuit", 0x2660},
            {"checkmark", 0x2713}, {"backslash", 0x5C}, {"|", 0x2016}, {"vert", 0x7C}, {"Vert", 0x2016},
            {"%", 0x25}, {"$", 0x24}, {"#", 0x23}, {"&", 0x26}, {"_", 0x5F}, {"square", 0x25A1},
            {"Box", 0x25A1}, {"blacksquare", 0x25A0}, {"vdots", 0x22EE}, {"ddots", 0x22F1},
            {"S", 0xA7}, {"P", 0xB6}, {"copyright", 0xA9}, {"mho", 0x2127}, {"complement", 0x2201},
            {"dag", 0x2020}, {"ddag", 0x2021}};
        // The dotless "imath" and "jmath" are already italic code points and lie outside the
        // ranges applyVariant tests, so they pass through it unchanged. The bars are ordinary here
        // because the name does not say which side they stand on; the l and r forms below do.
        for (auto [name, cp] : ord)
            add(name, cp, A::ord);
        // Dots come at two heights, 0x2026 on the baseline and 0x22EF centred, and the command
        // name alone picks between them.
        add("ldots", 0x2026, A::inner);
        add("dots", 0x2026, A::inner);
        add("cdots", 0x22EF, A::inner);
        add("dotsc", 0x2026, A::inner);
        add("dotsb", 0x22EF, A::inner);
        // The braces are keyed by the bare character, since the command \{ has the name "{" once
        // its backslash is gone.
        add("{", 0x7B, A::open);
        add("}", 0x7D, A::close);
        add("lbrace", 0x7B, A::open);
        add("rbrace", 0x7D, A::close);
        add("langle", 0x27E8, A::open);
        add("rangle", 0x27E9, A::close);
        add("lfloor", 0x230A, A::open);
        add("rfloor", 0x230B, A::close);
        add("lceil", 0x2308, A::open);
        add("rceil", 0x2309, A::close);
        add("lvert", 0x7C, A::open);
        add("rvert", 0x7C, A::close);
        add("lVert", 0x2016, A::open);
        add("rVert", 0x2016, A::close);
        // The command is punctuation, whereas a typed ':' is a relation in classOfCharacter.
        add("colon", 0x3A, A::punct);
        // Big operators
        const std::pair<const char*, char32_t> big[] = {
            {"sum", 0x2211}, {"prod", 0x220F}, {"coprod", 0x2210}, {"int", 0x222B}, {"iint", 0x222C},
            {"iiint", 0x222D}, {"oint", 0x222E}, {"oiint", 0x222F}, {"bigcup", 0x22C3}, {"bigcap", 0x22C2},
            {"bigoplus", 0x2A01}, {"bigotimes", 0x2A02}, {"bigodot", 0x2A00}, {"bigvee", 0x22C1},
            {"bigwedge", 0x22C0}, {"bigsqcup", 0x2A06}, {"biguplus", 0x2A04}};
        for (auto [name, cp] : big)
            add(name, cp, A::op);
        return t;
    }();
    return table;
}

}  // namespace

// The match is exact and case-sensitive, so "gamma" and "Gamma" are different symbols. An unknown
// name gives an empty result.
std::optional<MathSymbol> symbolForCommand(const QString& name) {
    const auto& table = symbolTable();
    if (auto it = table.constFind(name); it != table.constEnd())
        return *it;
    return std::nullopt;
}

// The switch comes first and so wins over the table. It covers keyboard characters, most of which
// have no command of their own in the table, and a few frequent operators. Anything neither step
// knows, such as letters, digits or '|', is ordinary.
AtomClass classOfCharacter(char32_t c) {
    switch (c) {
    case '+': case '-': case '*': case 0x2212: case 0xB1: case 0xD7: case 0xF7: case 0x22C5:
        return A::bin;
    case '=': case '<': case '>': case ':': case 0x2264: case 0x2265: case 0x2260: case 0x2248: case 0x2261:
    case 0x2192: case 0x2190: case 0x21D2: case 0x2208:
        return A::rel;
    case ',': case ';':
        return A::punct;
    case '(': case '[':
        return A::open;
    case ')': case ']': case '!': case '?':
        return A::close;
    default:
        break;
    }
    // Symbols typed as Unicode get the class of the command that names them.
    static const QHash<char32_t, AtomClass> byCodePoint = [] {
        QHash<char32_t, AtomClass> classes;
        // Opening, closing and other classes are left out on purpose of the filter: 0x7C, for one,
        // is listed as ordinary, opening and closing, so its class cannot be told from the code
        // point.
        for (auto it = symbolTable().constBegin(); it != symbolTable().constEnd(); ++it)
            if (it->atomClass == A::rel || it->atomClass == A::bin)
                classes.insert(it->codePoint, it->atomClass);
        return classes;
    }();
    return byCodePoint.value(c, A::ord);
}

// The range runs from the single integral, 0x222B, past "oiint", 0x222F, to the other integral
// signs of that block; 0x2A0C is the quadruple integral, encoded elsewhere. The sum sign, 0x2211,
// falls outside.
bool isIntegral(char32_t c) { return (c >= 0x222B && c <= 0x2233) || c == 0x2A0C; }

// Returns the text to draw, which may differ from the command name. The flag tells whether the
// operator takes limits by default; it is written only when the name is found, and the pointer may
// be null.
std::optional<QString> operatorName(const QString& name, bool* limits) {
    static const QHash<QString, std::pair<QString, bool>> names = [] {
        QHash<QString, std::pair<QString, bool>> n;
        for (const char* plain : {"arcsin", "arccos", "arctan", "arg", "cos", "cosh", "cot", "coth", "csc", "deg",
                                  "dim", "exp", "hom", "ker", "lg", "ln", "log", "sec", "sin", "sinh", "tan",
                                  "tanh", "arccot", "sgn", "tr", "rank", "mod"})
            n.insert(QLatin1String(plain), {QLatin1String(plain), false});
        for (const char* withLimits : {"det", "gcd", "inf", "lim", "max", "min", "Pr", "sup", "argmax", "argmin"})
            n.insert(QLatin1String(withLimits), {QLatin1String(withLimits), true});
        // The drawn text has a thin space between its two words, so these cannot reuse the key as
        // the loops above do.
        n.insert(QStringLiteral("liminf"), {QStringLiteral("lim\u2009inf"), true});
        n.insert(QStringLiteral("limsup"), {QStringLiteral("lim\u2009sup"), true});
        return n;
    }();
    auto it = names.constFind(name);
    if (it == names.constEnd())
        return std::nullopt;
    if (limits)
        *limits = it->second;
    return it->first;
}

// An empty result means the token is no delimiter, while a present zero stands for ".", TeX's
// invisible delimiter. Callers must therefore test whether a value is present, not whether it is
// nonzero.
std::optional<char32_t> delimiterCodePoint(const QString& token) {
    if (token == QLatin1String("."))
        return char32_t(0);
    if (token.size() == 1) {
        const char16_t c = token.at(0).unicode();
        switch (c) {
        case '(': case ')': case '[': case ']': case '|': case '/': case '<': case '>':
            // Angle signs become true angle brackets, 0x27E8 and 0x27E9, as \langle and \rangle
            // do; the others stand for themselves. A bare brace is refused, since only \{ and \}
            // name brace delimiters.
            return c == '<' ? char32_t(0x27E8) : c == '>' ? char32_t(0x27E9) : char32_t(c);
        default:
            return std::nullopt;
        }
    }
    if (!token.startsWith(QLatin1Char('\\')))
        return std::nullopt;
    const QString name = token.mid(1);
    // The table lists this one as ordinary, so the class test below would reject it.
    if (name == QLatin1String("backslash"))
        return char32_t('\\');
    // Vertical arrows can be delimiters too, but the table has them as relations, which the class
    // test does not accept.
    static const QHash<QString, char32_t> extra = {
        {QStringLiteral("uparrow"), 0x2191}, {QStringLiteral("downarrow"), 0x2193},
        {QStringLiteral("Uparrow"), 0x21D1}, {QStringLiteral("Downarrow"), 0x21D3},
        {QStringLiteral("updownarrow"), 0x2195}};
    if (auto it = extra.constFind(name); it != extra.constEnd())
        return *it;
    auto symbol = symbolForCommand(name);
    if (!symbol)
        return std::nullopt;
    // Opening and closing symbols qualify by class, the ordinary bars by name. So \lfloor gives
    // 0x230A and \alpha gives nothing.
    if (symbol->atomClass == A::open || symbol->atomClass == A::close || name == QLatin1String("|") ||
        name == QLatin1String("vert") || name == QLatin1String("Vert"))
        return symbol->codePoint;
    return std::nullopt;
}

// Maps a plain character to its code point in Unicode's mathematical alphabets, mostly by adding
// an offset to the start of an alphabet. A character with no form in the requested style comes
// back unchanged.
char32_t applyVariant(char32_t c, MathVariant variant) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool greekLower = c >= 0x3B1 && c <= 0x3C9;
    const bool greekUpper = c >= 0x391 && c <= 0x3A9;
    // Each Latin alphabet holds 26 capitals followed by 26 small letters, so 'b' from base 0x1D434
    // gives 0x1D434 + 27 = 0x1D44F. Call it only for Latin letters, as the offset means nothing
    // for others.
    auto latin = [&](char32_t base) -> char32_t { return base + (upper ? c - 'A' : 26 + (c - 'a')); };
    switch (variant) {
    case MathVariant::roman:
        return c;
    case MathVariant::normal:
    case MathVariant::italic:
        // The offset would give 0x1D455, which Unicode leaves unassigned because italic h already
        // existed as 0x210E. This test must stay ahead of the general one.
        if (c == 'h')
            return 0x210E;
        if (upper || lower)
            return latin(0x1D434);
        if (greekLower)
            return 0x1D6FC + (c - 0x3B1);
        // Only an explicit italic slants Greek capitals: 0x393 becomes 0x1D6E4 there but stays as
        // it is under normal.
        if (variant == MathVariant::italic && greekUpper)
            return 0x1D6E2 + (c - 0x391);
        // These alternate Greek letter shapes lie outside the alphabet's range, so each is mapped
        // singly. Digits end in the default and stay upright.
        switch (c) {
        case 0x3F5: return 0x1D716;
        case 0x3D1: return 0x1D717;
        case 0x3F0: return 0x1D718;
        case 0x3D5: return 0x1D719;
        case 0x3F1: return 0x1D71A;
        case 0x3D6: return 0x1D71B;
        default: return c;
        }
    case MathVariant::bold:
        if (upper || lower)
            return latin(0x1D400);
        if (digit)
            return 0x1D7CE + (c - '0');
        if (greekUpper)
            return 0x1D6A8 + (c - 0x391);
        if (greekLower)
            return 0x1D6C2 + (c - 0x3B1);
        return c;
    // Digits are returned unchanged, since Unicode has no bold italic ones.
    case MathVariant::boldItalic:
        if (upper || lower)
            return latin(0x1D468);
        if (greekUpper)
            return 0x1D71C + (c - 0x391);
        if (greekLower)
            return 0x1D736 + (c - 0x3B1);
        return c;
    case MathVariant::blackboard: {
        // These capitals were encoded before the alphabet, which has gaps in their places: 'R' by
        // offset would be the unassigned 0x1D549. The switch must run before the offset is used.
        switch (c) {
        case 'C': return 0x2102;
        case 'H': return 0x210D;
        case 'N': return 0x2115;
        case 'P': return 0x2119;
        case 'Q': return 0x211A;
        case 'R': return 0x211D;
        case 'Z': return 0x2124;
        default: break;
        }
        if (digit)
            return 0x1D7D8 + (c - '0');
        return upper || lower ? latin(0x1D538) : c;
    }
    case MathVariant::calligraphic: {
        // Script has such gaps among the small letters as well, at e, g and o.
        switch (c) {
        case 'B': return 0x212C;
        case 'E': return 0x2130;
        case 'F': return 0x2131;
        case 'H': return 0x210B;
        case 'I': return 0x2110;
        case 'L': return 0x2112;
        case 'M': return 0x2133;
        case 'R': return 0x211B;
        case 'e': return 0x212F;
        case 'g': return 0x210A;
        case 'o': return 0x2134;
        default: break;
        }
        return upper || lower ? latin(0x1D49C) : c;
    }
    case MathVariant::fraktur: {
        switch (c) {
        case 'C': return 0x212D;
        case 'H': return 0x210C;
        case 'I': return 0x2111;
        case 'R': return 0x211C;
        case 'Z': return 0x2128;
        default: break;
        }
        return upper || lower ? latin(0x1D504) : c;
    }
    // Sans and mono have no gaps, so the offset holds for each letter: 'a' in sans is 0x1D5A0 + 26
    // = 0x1D5BA.
    case MathVariant::sans:
        if (digit)
            return 0x1D7E2 + (c - '0');
        return upper || lower ? latin(0x1D5A0) : c;
    case MathVariant::mono:
        if (digit)
            return 0x1D7F6 + (c - '0');
        return upper || lower ? latin(0x1D670) : c;
    }
    return c;
}

}  // namespace idealoom::math
