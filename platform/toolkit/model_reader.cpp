/*
 * Turns the text of a model file into a Network held in feet, cubic feet per second and seconds,
 * or throws InputError with the reason. Overlong lines are cut first, then the text is divided at
 * its bracketed headers, and a section's lines are tokenized when the pass for that section runs.
 * The passes share one Reader and depend on their order: patterns and curves come first because
 * others refer to them by position, options next because they set the unit factors, then nodes,
 * links and whatever names them. Sections and the id indexes hold views into the text, so it has
 * to outlive the Reader.
 */
#include "model_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>

namespace tk {
namespace {

using Tokens = std::vector<std::string_view>;

std::string upper(std::string_view s) {
    std::string r(s);
    // The cast to unsigned char matters: a byte above 127 can be a negative char, and toupper on a
    // negative value other than EOF is undefined.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Folds the case of word but not of prefix, so the prefix has to be given in upper case: "Closed"
// starts with "CLO" but not with "clo".
bool starts(std::string_view word, std::string_view prefix) {
    if (word.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != prefix[i]) return false;
    return true;
}

// Equal sizes turn the prefix test into full equality ignoring case, without the string that
// upper() would allocate. The second argument must be in upper case already.
bool same(std::string_view a, std::string_view upper_b) {
    return a.size() == upper_b.size() && starts(a, upper_b);
}

// Ids to their positions: open addressing over flat arrays, the ids kept
// side by side, for the hundreds of thousands of look-ups a large file makes.
// The ids are views of the file's text, which outlives the reading.
class IdIndex {
public:
    // Makes room for n ids with the table at most half full. The capacity is a power of two so
    // that a mask can stand for the remainder: n = 100 doubles 16 up to 256, the first power not
    // below 200.
    void reserve(std::size_t n) {
        std::size_t cap = 16;
        while (cap < 2 * n) cap <<= 1;
        keys_.reserve(n);
        // The table does not shrink; one that is large enough keeps its slots as they are.
        if (cap <= slots_.size()) return;
        // A slot's place depends on the capacity, so all slots are dropped and filled again from
        // keys_. The positions of the ids do not change, only where they are found.
        slots_.assign(cap, Slot{});
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const std::uint64_t h = hash(keys_[k]);
            slots_[free_slot(h)] = Slot{static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(h >> 32)};
        }
    }
    // Position of the id, or npos.
    std::size_t find(std::string_view id) const {
        // With no slots the mask below would be size 0 minus 1, all ones, and the first probe
        // would read outside the vector.
        if (slots_.empty()) return npos;
        const std::uint64_t h = hash(id);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        // Linear probing, wrapping at the end of the table. It terminates because insert() keeps
        // at least half the slots empty, and an empty slot ends the run of candidates.
        for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& sl = slots_[i];
            if (!sl.index) return npos;
            // The tag is compared first, so that the id itself is read only when 32 bits of the
            // hash agree. The id comparison is exact: "n1" and "N1" are different ids.
            if (sl.tag == tag && keys_[sl.index - 1] == id) return sl.index - 1;
        }
    }
    // Adds id at the next position; false when it is there already.
    bool insert(std::string_view id) {
        // Grows before the probe, since a rebuild moves the slots. The first insert makes 16
        // slots; the ninth id would need 18, so reserve(16) raises the table to 32.
        if (2 * (keys_.size() + 1) > slots_.size()) reserve(keys_.size() + 1 > 8 ? 2 * keys_.size() : 8);
        const std::uint64_t h = hash(id);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t i = h & (slots_.size() - 1);
        for (; slots_[i].index; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i].tag == tag && keys_[slots_[i].index - 1] == id) return false;
        // The probe ended at the free slot i, so the id is new. It is appended before the slot is
        // written, which makes keys_.size() the position plus one that the slot stores.
        keys_.emplace_back(id);
        slots_[i] = Slot{static_cast<std::uint32_t>(keys_.size()), tag};
        return true;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    // Eight bytes a slot, so that the table of a large file stays in cache:
    // the slot is found by the low bits of the hash, the tag is its high half.
    struct Slot {
        // Zero-initialized slots thus count as empty without a separate flag; find() and insert()
        // subtract the one again.
        std::uint32_t index = 0;  // position + 1; 0 empty
        std::uint32_t tag = 0;
    };
    // The shifts and the multiplication at the end are needed because the table uses the low bits:
    // in FNV-1a these depend only on the low bits of the characters, and the mixing brings the
    // high ones in.
    static std::uint64_t hash(std::string_view s) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a, then mixed
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 32;
        return h;
    }
    // Goes to the first empty slot without comparing ids. That suits the rebuild in reserve(),
    // whose keys are known to be distinct; a new id goes through insert().
    std::size_t free_slot(std::uint64_t h) const {
        std::size_t i = h & (slots_.size() - 1);
        while (slots_[i].index) i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
};

// Splits a line into tokens; ";" starts a comment; double quotes group. A
// word ends at a blank (space, tab, carriage return) or a comment mark; a
// quote or a new line inside it is part of it. A line holds 40 words at
// most: any further ones are dropped.
constexpr std::size_t kMaxWords = 40;
// Built at compile time and indexed by the byte itself, so the inner loop of tokenize() makes one
// look-up a character.
constexpr std::array<bool, 256> kEndsWord = [] {
    std::array<bool, 256> k{};
    k[' '] = k['\t'] = k['\r'] = k[';'] = true;
    return k;
}();

// The tokens are views into line and live no longer than its text. The vector is cleared, not
// replaced, so its storage serves line after line.
void tokenize(std::string_view line, Tokens& out) {
    out.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && out.size() < kMaxWords) {
        const char c = *p;
        if (c == ';') break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') { ++p; continue; }
        if (c == '"') {
            // Inside quotes blanks and ";" are plain characters. Without a closing quote the token
            // runs to the end of the line, and an empty pair of quotes gives an empty token, so a
            // word may have size zero.
            const char* q = p + 1;
            while (q < end && *q != '"') ++q;
            out.emplace_back(p + 1, static_cast<std::size_t>(q - p - 1));
            p = q < end ? q + 1 : end;
            continue;
        }
        // The first character is already known to belong to the word. A quote met later does not
        // group: ab"c d" becomes the two words ab"c and d".
        const char* q = p + 1;
        while (q < end && !kEndsWord[static_cast<unsigned char>(*q)]) ++q;
        out.emplace_back(p, static_cast<std::size_t>(q - p));
        p = q;
    }
}

// A plain decimal of at most 15 digits and 22 decimals ("-12.375") is its
// digits as a whole number, exact in a double, over an exact power of ten:
// one correctly rounded division, the very number from_chars gives. Anything
// else goes to from_chars.
bool plain_decimal(const char* b, const char* e, double& v) {
    static constexpr double kTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = b < e && *b == '-';
    if (negative) ++b;
    std::uint64_t m = 0;
    // decimals is -1 until the point is seen, which is how a second point is told from the first
    // and sent back as false.
    int digits = 0, decimals = -1;
    for (; b < e; ++b) {
        // The subtraction is taken as unsigned, so characters below '0' wrap to large values and
        // one comparison covers both ends of the digit range.
        const unsigned d = static_cast<unsigned char>(*b) - '0';
        if (d < 10) {
            // A long run of digits can wrap m, which is defined for an unsigned type; the digit
            // count then rejects the result.
            m = m * 10 + d;
            ++digits;
            if (decimals >= 0) ++decimals;
        } else if (*b == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    // Without a digit, as in "", "-" or ".", there is no number here. Leading zeros count as
    // digits: "0.05" has three, with m = 5 and decimals = 2, giving 5 / 100.
    if (digits == 0 || digits > 15 || decimals > 22) return false;
    v = decimals > 0 ? static_cast<double>(m) / kTen[decimals] : static_cast<double>(m);
    if (negative) v = -v;
    return true;
}

// Reads the whole of s as one finite number. v has a meaning only when the result is true: "12abc"
// may leave 12 in it and still give false.
bool to_number(std::string_view s, double& v) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars does not take a leading plus sign, so it is passed over here for both ways of
    // reading.
    if (*b == '+') ++b;
    if (plain_decimal(b, e, v)) return true;
    auto r = std::from_chars(b, e, v);
    // The end pointer refuses trailing characters, and isfinite refuses "inf" and "nan", which
    // from_chars accepts as numbers.
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

// A section's lines as they stand in the file's text, read line by line
// when the section is read.
struct Section {
    // In upper case and without the brackets, so callers look it up with upper-case names.
    std::string name;
    int first_line = 0;     // the number of the line after its header
    std::string_view body;  // up to the next header or the end
    // Lines that hold only a comment are counted too, so this is an upper bound on the entries,
    // good for reserving room.
    std::size_t count = 0;  // lines that are not blank
};

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}
    Network run();

private:
    // The reason, after the section, number and words of the line read.
    std::string at_line(const std::string& what) const {
        std::string words;
        // The line is put together again from its tokens, so the message shows single blanks, no
        // quotes and no comment. It relies on tok_ still holding the line being read.
        for (std::string_view w : tok_) (words.empty() ? words : words += ' ') += w;
        return "[" + section_ + "] line " + std::to_string(line_) + ": \"" + words + "\": " + what;
    }
    // Meant for use while each_of() is handing out lines. The checks made after a pass throw
    // InputError themselves, since no current line belongs to them.
    [[noreturn]] void fail(const std::string& what) const { throw InputError(at_line(what)); }
    long time(std::string_view value, std::string_view unit) const {
        try {
            return parse_time(std::string(value), std::string(unit));
        } catch (const InputError& e) {
            // parse_time() knows nothing of sections, so its bare reason is thrown again here with
            // the line in front.
            fail(e.what());
        }
    }
    double num(std::string_view s) const {
        double v;
        if (!to_number(s, v)) fail("not a number: " + std::string(s));
        return v;
    }
    // Gives the position in net_.nodes, which is final as soon as nodes() has appended the node.
    // It can therefore be used from links() onwards.
    std::size_t node(std::string_view id) const {
        std::size_t i = node_index_.find(id);
        if (i == IdIndex::npos) fail("undefined node " + std::string(id));
        return i;
    }
    std::size_t link(std::string_view id) const {
        std::size_t i = link_index_.find(id);
        if (i == IdIndex::npos) fail("undefined link " + std::string(id));
        return i;
    }
    // The result is an index into net_.patterns. Since patterns() runs first, a pattern may be
    // named by a section that stands before its definition in the file.
    int pattern(std::string_view id) const {
        auto it = pattern_index_.find(std::string(id));
        if (it == pattern_index_.end()) fail("undefined pattern " + std::string(id));
        return it->second;
    }
    int curve(std::string_view id) const {
        auto it = curve_index_.find(std::string(id));
        if (it == curve_index_.end()) fail("undefined curve " + std::string(id));
        return it->second;
    }
    const Section* section(std::string_view name) const {
        for (auto& s : sections_)
            if (s.name == name) return &s;
        return nullptr;
    }
    template <class F>
    void each(std::string_view name, F f) { each_of({name}, f); }
    // The lines of the sections of any of the names, in file order.
    template <class F>
    void each_of(std::initializer_list<std::string_view> names, F f) {
        for (auto& s : sections_) {
            if (std::find(names.begin(), names.end(), s.name) == names.end()) continue;
            section_ = s.name;
            line_ = s.first_line;
            // line_ is advanced in the loop header, so blank and comment lines are numbered too
            // although f does not see them.
            for (std::size_t pos = 0; pos < s.body.size(); ++line_) {
                std::size_t e = s.body.find('\n', pos);
                if (e == std::string_view::npos) e = s.body.size();
                tokenize(s.body.substr(pos, e - pos), tok_);
                // f receives tok_ itself and may change it, as rules() does when it drops a
                // trailing DISABLED. It must copy what it keeps beyond the call, or hold views of
                // the text.
                if (!tok_.empty()) f(tok_);
                pos = e + 1;
            }
        }
        // Emptied so that the words of the last line do not turn up in a message composed later.
        tok_.clear();
    }
    // Appends an element with its id to the list and the index.
    template <class T>
    T& add_element(std::vector<T>& list, IdIndex& index, std::string_view id, const char* what) {
        // List and index grow together, so the position the index gives an id is its position in
        // the list. A duplicate is found after the append, but fail() abandons the reading. The
        // reference returned holds until the list next reallocates.
        T& e = list.emplace_back();
        e.id = std::string(id);
        if (!index.insert(id))
            fail(std::string("duplicate ") + what + " " + std::string(id));
        return e;
    }
    // Adds the lines of all sections with these names, a name that occurs twice included. The sum
    // serves as a capacity, not as a count of elements.
    std::size_t line_count(std::initializer_list<std::string_view> names) const {
        std::size_t n = 0;
        for (auto& s : sections_)
            for (auto name : names)
                if (s.name == name) n += s.count;
        return n;
    }
    void split();
    void options();
    void times();
    void patterns();
    void curves();
    void nodes();
    void links();
    void demands();
    void emitters();
    void status();
    void controls();
    void rules();
    void fit_pumps();

    // The factor is feet per file unit: 1, or 1 / 0.3048 with SI units, so that 100 m become
    // 328.08 ft. These four conversions are right only after options() has set the factors.
    double len(double v) const { return v * lcf_; }           // file length -> ft
    double diam(double v) const { return v * dcf_; }          // file diameter -> ft
    // qcf is the number of file units in one cubic foot per second, hence a division: 448.831 GPM
    // become 1.
    double flow(double v) const { return v / net_.opt.qcf; }  // file flow -> cfs
    // pcf_ is the file pressure of one foot of head: at 0.4333, a pressure of 43.33 is 100 ft.
    double pres(double v) const { return v / pcf_; }          // file pressure -> ft

    const std::string& text_;
    std::vector<Section> sections_;
    Network net_;
    Tokens tok_;
    std::string section_;  // of the line read
    int line_ = 0;
    double lcf_ = 1, dcf_ = 1.0 / 12.0, pcf_ = 0.4333, vcf_ = 1;
    IdIndex node_index_, link_index_;
    std::unordered_map<std::string, int> pattern_index_, curve_index_;
    std::vector<std::string> pump_curve_ids_;
};

// Finds the sections without reading their contents: each gets a view of its body and the number
// of its first line. Lines before the first header belong to no section and are ignored.
void Reader::split() {
    std::string_view all(text_);
    // A UTF-8 byte order mark would otherwise stand before the first "[" and hide that header.
    if (all.size() >= 3 && static_cast<unsigned char>(all[0]) == 0xEF &&
        static_cast<unsigned char>(all[1]) == 0xBB && static_cast<unsigned char>(all[2]) == 0xBF)
        all.remove_prefix(3);
    Section* cur = nullptr;
    std::size_t body = 0;  // where the current section's lines start
    // Ends the open section at the given offset. For a header that is the start of its own line,
    // so the header is in neither body.
    auto close = [&](std::size_t end) {
        if (cur) cur->body = all.substr(body, end - body);
    };
    std::size_t pos = 0;
    int ln = 0;
    // The bound includes the end itself, so empty text and text ending in a line end give one last
    // empty line; the breaks on e == all.size() then leave the loop.
    while (pos <= all.size()) {
        std::size_t e = all.find('\n', pos);
        if (e == std::string_view::npos) e = all.size();
        std::string_view line = all.substr(pos, e - pos);
        const std::size_t start = pos;
        ++ln;
        pos = e + 1;
        std::size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string_view::npos) { if (e == all.size()) break; continue; }
        if (line[b] == '[') {
            std::size_t c = line.find(']', b);
            if (c == std::string_view::npos)
                throw InputError("line " + std::to_string(ln) + ": \"" + std::string(line.substr(b)) +
                                 "\": a section name without \"]\"");
            std::string name = upper(line.substr(b + 1, c - b - 1));
            // Has to come before the push_back below: the vector may move its elements there, and
            // cur would point at the old place.
            close(start);
            cur = nullptr;
            // Whatever follows [END] is left unread, later headers included.
            if (name == "END") return;
            sections_.push_back({name, ln + 1, {}, 0});
            cur = &sections_.back();
            // When the header is the last line and has no line end, pos is one past the size, and
            // substr would throw on such an offset. The minimum gives an empty body instead.
            body = std::min(pos, all.size());
        } else if (cur) {
            ++cur->count;
        }
        if (e == all.size()) break;
    }
    close(all.size());
}

// Values are gathered in file units and converted after the last line, because UNITS or SPECIFIC
// may come after the options they affect. patterns() must have run, since the default pattern is
// looked up at the end.
void Reader::options() {
    auto& o = net_.opt;
    std::string default_pattern;
    double visc = 1.0;
    each("OPTIONS", [&](Tokens& t) {
        std::string k = upper(t[0]);
        // A missing word reads as an empty view, which matches none of the keywords it is compared
        // with.
        auto val = [&](std::size_t i) -> std::string_view { return i < t.size() ? t[i] : std::string_view(); };
        auto numv = [&](std::size_t i, double& dst) {
            // A missing number leaves dst at its present value; a word that is there but is no
            // number stops the reading.
            if (i < t.size()) dst = num(t[i]);
        };
        if (k == "UNITS") {
            struct Unit {
                const char* name;
                // How many of this unit make one cubic foot per second; flow() divides by it.
                double per_cfs;
                bool si;
            };
            // SI alone means LPS.
            static const std::array<Unit, 11> units = {{
                {"CFS", 1.0, false}, {"GPM", 448.831, false}, {"MGD", 0.64632, false}, {"IMGD", 0.5382, false},
                {"AFD", 1.9837, false}, {"LPS", 28.317, true}, {"SI", 28.317, true}, {"LPM", 1699.0, true},
                {"MLD", 2.4466, true}, {"CMH", 101.94, true}, {"CMD", 2446.6, true}}};
            if (t.size() < 2) return;
            std::string u = upper(t[1]);
            bool found = false;
            for (const Unit& unit : units)
                if (u == unit.name) { o.qcf = unit.per_cfs; o.si = unit.si; found = true; }
            if (!found) fail("unknown flow units " + u);
        } else if (k == "HEADLOSS") {
            if (t.size() < 2) return;
            std::string h = upper(t[1]);
            if (h == "H-W") o.headloss = HeadLoss::HW;
            else if (h == "D-W") o.headloss = HeadLoss::DW;
            else if (h == "C-M") o.headloss = HeadLoss::CM;
            else fail("unknown head loss formula " + h);
        } else if (k == "VISCOSITY") numv(1, visc);
        else if (k == "SPECIFIC") numv(2, o.spgrav);
        else if (k == "TRIALS") { double v = o.trials; numv(1, v); o.trials = std::max(1, static_cast<int>(v)); }
        else if (k == "ACCURACY") {
            // Held to [1e-5, 0.1].
            numv(1, o.accuracy);
            // Zero or less selects 0.001; otherwise 0.5 is held to 0.1 and 1e-7 is raised to 1e-5.
            o.accuracy = o.accuracy <= 0 ? 0.001 : std::clamp(o.accuracy, 1e-5, 0.1);
        }
        else if (k == "CHECKFREQ") { double v = o.checkfreq; numv(1, v); o.checkfreq = std::max(1, static_cast<int>(v)); }
        else if (k == "MAXCHECK") { double v = o.maxcheck; numv(1, v); o.maxcheck = static_cast<int>(v); }
        else if (k == "DAMPLIMIT") numv(1, o.damplimit);
        else if (k == "HEADERROR") numv(1, o.headerror);
        else if (k == "FLOWCHANGE") numv(1, o.flowchange);
        else if (k == "UNBALANCED") {
            // The first letter decides. "CONTINUE 10" gives 10 extra trials and a bare "CONTINUE"
            // gives 0, while a word in S sets -1, a value apart from those two.
            std::string v = upper(val(1));
            if (v.rfind("C", 0) == 0) {
                double n = 0;
                numv(2, n);
                o.unbalanced_extra = static_cast<int>(n);
            } else if (v.rfind("S", 0) == 0) o.unbalanced_extra = -1;
        } else if (k == "PATTERN") default_pattern = std::string(val(1));
        else if (k == "DEMAND") {
            std::string w = upper(val(1));
            if (w == "MULTIPLIER") numv(2, o.demand_mult);
            else if (w == "MODEL") o.pda = upper(val(2)) == "PDA";
        } else if (k == "EMITTER") numv(2, o.emitter_exp);
        else if (k == "BACKFLOW") {
            // Once ALLOWED is read, only the word NO turns backflow off; any other word, or none,
            // turns it on.
            if (same(val(1), "ALLOWED")) o.emitter_backflow = !same(val(2), "NO");
        }
        else if (k == "MINIMUM") numv(2, o.pmin);
        else if (k == "REQUIRED") numv(2, o.preq);
        else if (k == "PRESSURE") numv(2, o.pexp);
    });
    // SI lengths are metres and diameters millimetres, hence two factors to feet, and a cubic
    // metre is about 35.31 cubic feet. The pressure factor contains the specific gravity, which is
    // why it waits until all options are known.
    if (o.si) { lcf_ = 1 / 0.3048; dcf_ = 1 / 304.8; pcf_ = 0.3048 * o.spgrav; vcf_ = 1 / (0.3048 * 0.3048 * 0.3048); }
    else { lcf_ = 1; dcf_ = 1.0 / 12.0; pcf_ = 0.4333 * o.spgrav; vcf_ = 1; }
    // A value above 1e-3 is a multiple of 1.1e-5, so the initial 1.0 gives 1.1e-5. A smaller one
    // is the viscosity itself: 1.2e-5 is divided and multiplied by the same number and stays
    // 1.2e-5.
    o.viscosity = 1.1e-5 * (visc > 1e-3 ? visc : visc / 1.1e-5);
    o.pmin = pres(o.pmin);
    // Negative limits are raised to zero before they are converted.
    o.headerror = len(std::max(o.headerror, 0.0));
    o.flowchange = flow(std::max(o.flowchange, 0.0));
    o.preq = pres(o.preq);
    // A default pattern the file does not define leaves demands at their base
    // values, as when none is named (a written model always names "1").
    if (!default_pattern.empty() && pattern_index_.count(default_pattern))
        net_.opt.default_pattern = pattern_index_[default_pattern];
}

}  // namespace

// Gives whole seconds from a number with a unit, a clock form with colons, or either with AM or
// PM. "1:30" and "90" with "MIN" both give 5400, and "6:30" with "PM" gives 66600. Bad input
// throws a bare reason that Reader::time() completes with the line.
long parse_time(const std::string& value, const std::string& unit_in) {
    std::string v = value;
    std::string unit = upper(unit_in);
    if (v.empty()) throw InputError("no time");
    // "6AM" written without a space
    std::string uv = upper(v);
    // Looked for only when no unit came as its own word. The size test leaves a bare "AM" alone,
    // since nothing would remain to be read as a number.
    if (unit.empty() && uv.size() > 2 && (uv.ends_with("AM") || uv.ends_with("PM"))) {
        unit = uv.substr(uv.size() - 2);
        v = v.substr(0, v.size() - 2);
    }
    double hours = 0;
    if (v.find(':') != std::string::npos) {
        double parts[3] = {0, 0, 0};
        int np = 0;
        std::size_t p = 0;
        while (np < 3) {
            std::size_t c = v.find(':', p);
            std::string part = v.substr(p, c == std::string::npos ? std::string::npos : c - p);
            double x;
            // Each part must be a number, so "1:" fails on its empty second part.
            if (!to_number(part, x) || x < 0) throw InputError("bad time");
            parts[np++] = x;
            if (c == std::string::npos) break;
            p = c + 1;
        }
        // Minutes and seconds are not held below 60: "0:90" is an hour and a half. Parts that are
        // absent stay zero.
        hours = parts[0] + parts[1] / 60 + parts[2] / 3600;
    } else {
        double x;
        if (!to_number(v, x) || x < 0) throw InputError("bad time");
        // A number without a unit is in hours. The longer units are known by their first letters,
        // so MIN and MINUTES mean the same.
        if (unit.empty() || unit.rfind("HOUR", 0) == 0 || unit == "HRS" || unit == "HR") hours = x;
        else if (unit.rfind("MIN", 0) == 0) hours = x / 60;
        else if (unit.rfind("SEC", 0) == 0) hours = x / 3600;
        else if (unit.rfind("DAY", 0) == 0) hours = x * 24;
        else if (unit == "AM" || unit == "PM") hours = x;
        else throw InputError("unknown time unit " + unit_in);
        // Written as a negated comparison before the rounding, so that huge values, and a product
        // such as x * 24 that has overflowed to infinity, are refused here.
        if (!(hours <= 1e8)) throw InputError("time out of range");
        // Only AM and PM need the clock arithmetic below; there this form joins the one with
        // colons.
        if (unit != "AM" && unit != "PM") return std::lround(hours * 3600);
    }
    if (!(hours <= 1e8)) throw InputError("time out of range");
    if (unit == "AM" || unit == "PM") {
        // Hours up to but not including 13 are valid. Taking 12 off first puts noon and midnight
        // right: 12:30 AM becomes 0.5 h, or 1800 s, and 12:30 PM becomes 0.5 + 12 = 12.5 h, or
        // 45000 s.
        if (hours >= 13) throw InputError("bad clock time");
        if (hours >= 12) hours -= 12;
        if (unit == "PM") hours += 12;
    }
    return std::lround(hours * 3600);
}

namespace {

// Collects the steps into local variables first, because their defaults depend on one another and
// the lines may come in any order.
void Reader::times() {
    auto& tm = net_.times;
    long hydraulic = 0, pattern = 0, report = -1;  // -1: not given
    each("TIMES", [&](Tokens& t) {
        std::string k = upper(t[0]);
        std::size_t vi = 1;
        // These keywords take a second word, as in "PATTERN START", so the value stands at index 2
        // instead of 1.
        if (k == "HYDRAULIC" || k == "QUALITY" || k == "RULE" || (k == "PATTERN") || k == "REPORT" || k == "START") vi = 2;
        // A line too short to hold its value leaves the default in place.
        if (k == "STATISTIC" || t.size() <= vi) return;
        std::string second = upper(t[1]);
        std::string_view unit = t.size() > vi + 1 ? t[vi + 1] : std::string_view();
        long* dst = nullptr;
        if (k == "DURATION") dst = &tm.duration;
        else if (k == "HYDRAULIC") dst = &hydraulic;
        else if (k == "PATTERN" && second == "TIMESTEP") dst = &pattern;
        else if (k == "PATTERN" && second == "START") dst = &tm.pstart;
        else if (k == "REPORT" && second == "TIMESTEP") dst = &report;
        else if (k == "START") dst = &tm.start_clock;
        else if (k == "RULE") dst = &tm.rule_step;
        // Entries that have no destination here, such as QUALITY, are passed over before their
        // value is parsed.
        if (!dst) return;
        *dst = time(t[vi], unit);
        // The start clock is a time of day, so it has to lie below 86400 seconds.
        if (dst == &tm.start_clock && tm.start_clock >= 86400) fail("bad clock time");
    });
    // The step: the least of the hydraulic, pattern and report steps; a
    // hydraulic or pattern step missing or zero is an hour, a report step
    // missing is an hour and zero is the pattern step.
    tm.pstep = pattern > 0 ? pattern : 3600;
    tm.rstep = report < 0 ? 3600 : report == 0 ? tm.pstep : report;
    // Uses the pattern and report steps with their defaults already filled in. A hydraulic step of
    // 1:00, a pattern step of 2:00 and a report step of 0:30 give 1800 s.
    tm.hstep = std::min({hydraulic > 0 ? hydraulic : 3600L, tm.pstep, tm.rstep});
    // Without a rule step it is a tenth of the hydraulic step, 360 s for an hour. The maximum
    // keeps it from becoming zero when the integer division does, as with a step of 5 s; the next
    // line holds it to the hydraulic step.
    if (tm.rule_step <= 0) tm.rule_step = std::max(1L, tm.hstep / 10);
    if (tm.rule_step > tm.hstep) tm.rule_step = tm.hstep;
    if (tm.duration < 0) tm.duration = 0;
}

// A pattern may run over several lines: the first with an id gives it the next position, and later
// ones add their factors to it in file order.
void Reader::patterns() {
    each("PATTERNS", [&](Tokens& t) {
        std::string id(t[0]);
        auto it = pattern_index_.find(id);
        int k;
        if (it == pattern_index_.end()) {
            k = static_cast<int>(net_.patterns.size());
            pattern_index_.emplace(id, k);
            net_.patterns.push_back({id, {}});
        } else k = it->second;
        // A line with nothing but an id still creates the pattern; if no other line adds a factor,
        // run() refuses it at the end.
        for (std::size_t i = 1; i < t.size(); ++i) net_.patterns[k].factors.push_back(num(t[i]));
    });
}

// Takes one point a line, and lines with the same id extend one curve. The numbers stay in file
// units: options() has not run yet, and whether y is a head or a volume depends on the pump, valve
// or tank that uses the curve.
void Reader::curves() {
    each("CURVES", [&](Tokens& t) {
        if (t.size() < 3) fail("curve point needs x and y");
        std::string id(t[0]);
        auto it = curve_index_.find(id);
        int k;
        if (it == curve_index_.end()) {
            k = static_cast<int>(net_.curves.size());
            curve_index_.emplace(id, k);
            net_.curves.push_back({id, {}, {}});
        } else k = it->second;
        net_.curves[k].x.push_back(num(t[1]));
        net_.curves[k].y.push_back(num(t[2]));
    });
}

// Builds the list in three passes so that junctions, reservoirs and tanks each form one block in
// that order. Later passes rely on it: a position below njunctions is a junction.
void Reader::nodes() {
    auto add = [&](std::string_view id, NodeType type) -> Node& {
        Node& n = add_element(net_.nodes, node_index_, id, "node");
        n.type = type;
        return n;
    };
    // The estimate covers every entry, so neither the list nor the index has to grow while nodes
    // are added.
    const std::size_t estimate = line_count({"JUNCTIONS", "RESERVOIRS", "TANKS"});
    net_.nodes.reserve(estimate);
    node_index_.reserve(estimate);
    each("JUNCTIONS", [&](Tokens& t) {
        if (t.size() < 2) fail("junction needs an elevation");
        Node& n = add(t[0], NodeType::Junction);
        n.elev = len(num(t[1]));
        if (t.size() > 2) {
            Demand d;
            d.base = flow(num(t[2]));
            if (t.size() > 3) d.pattern = pattern(t[3]);
            n.demands.push_back(d);
        }
    });
    // Taken before any other kind is appended; the two counts further down are differences against
    // it.
    net_.njunctions = net_.nodes.size();
    // A line of [RESERVOIRS] or [TANKS] of two or three words is a reservoir
    // (its head and a head pattern), of six or more a tank, whichever section
    // it stands in; the reservoirs come first in the node order.
    auto kind = [&](const Tokens& t) {
        if (t.size() < 2) fail("a reservoir needs a head");
        if (t.size() < 4) return NodeType::Reservoir;
        // Four or five words are too many for a reservoir and too few for a tank. As the first
        // pass classifies every line, such a line stops the reading before any tank is added.
        if (t.size() < 6) fail("a tank needs its elevation, levels and diameter");
        return NodeType::Tank;
    };
    each_of({"RESERVOIRS", "TANKS"}, [&](Tokens& t) {
        if (kind(t) != NodeType::Reservoir) return;
        Node& n = add(t[0], NodeType::Reservoir);
        n.elev = len(num(t[1]));
        if (t.size() > 2) n.pattern = pattern(t[2]);
    });
    net_.nreservoirs = net_.nodes.size() - net_.njunctions;
    // Reads the same lines a second time, now keeping the tanks, since they must follow all
    // reservoirs whatever the order in the file.
    each_of({"RESERVOIRS", "TANKS"}, [&](Tokens& t) {
        if (kind(t) != NodeType::Tank) return;
        Node& n = add(t[0], NodeType::Tank);
        n.elev = len(num(t[1]));
        n.init_level = len(num(t[2]));
        n.min_level = len(num(t[3]));
        n.max_level = len(num(t[4]));
        n.diameter = len(num(t[5]));
        if (t.size() > 6) n.min_volume = num(t[6]) * vcf_;
        // "*" holds the place of a curve, so that the overflow word after it can be given without
        // one.
        if (t.size() > 7 && t[7] != "*") n.vol_curve = curve(t[7]);
        if (t.size() > 8) n.overflow = upper(t[8]).rfind("Y", 0) == 0;
        // This check must come before the clamp, which is undefined when the lower bound exceeds
        // the upper.
        if (n.max_level < n.min_level) fail("tank maximum level below its minimum");
        n.init_level = std::clamp(n.init_level, n.min_level, n.max_level);
    });
    net_.ntanks = net_.nodes.size() - net_.njunctions - net_.nreservoirs;
}

// Reads pipes, pumps and valves in that order and resolves their end nodes and curves to positions
// at once. The options must be known, as lengths, roughness, power and settings depend on them.
void Reader::links() {
    auto add = [&](std::string_view id, LinkType type, std::string_view a, std::string_view b) -> Link& {
        Link& l = add_element(net_.links, link_index_, id, "link");
        l.type = type;
        // An id that is not a node throws here, so a stored link has two valid and different ends.
        l.from = node(a);
        l.to = node(b);
        if (l.from == l.to) fail("link " + l.id + " joins a node to itself");
        return l;
    };
    const std::size_t estimate = line_count({"PIPES", "PUMPS", "VALVES"});
    net_.links.reserve(estimate);
    link_index_.reserve(estimate);
    each("PIPES", [&](Tokens& t) {
        if (t.size() < 6) fail("pipe needs length, diameter and roughness");
        Link& l = add(t[0], LinkType::Pipe, t[1], t[2]);
        l.length = len(num(t[3]));
        l.diameter = diam(num(t[4]));
        l.roughness = num(t[5]);
        if (l.length <= 0 || l.diameter <= 0 || l.roughness <= 0) fail("pipe " + l.id + " needs positive length, diameter, roughness");
        // Darcy-Weisbach roughness is a length, in millimetres or thousandths of a foot, and is
        // turned into feet: 0.26 mm is about 0.00085 ft. For the other two formulas it is a
        // coefficient and stays as it is.
        if (net_.opt.headloss == HeadLoss::DW) l.roughness = net_.opt.si ? l.roughness / 304.8 : l.roughness / 1000.0;
        // Index of the status word. The minor loss before it is optional: when the seventh word is
        // a number it is the loss and the status is looked for at 7, and when it is "CV" the
        // status is at 6.
        std::size_t si = 6;
        if (t.size() > 6) {
            double m;
            if (to_number(t[6], m)) { l.minor = m; si = 7; }
        }
        if (t.size() > si) {
            const std::string_view st = t[si];
            if (same(st, "CV")) l.type = LinkType::CVPipe;
            else if (same(st, "CLOSED")) l.init_open = false;
            else if (!same(st, "OPEN")) fail("unknown pipe status " + upper(st));
        }
        // Comes after the conversion above, so the setting equals the roughness in internal form.
        l.init_setting = l.roughness;
    });
    each("PUMPS", [&](Tokens& t) {
        if (t.size() < 4) fail("pump needs parameters");
        Link& l = add(t[0], LinkType::Pump, t[1], t[2]);
        l.init_setting = 1.0;
        std::string curve_id;
        // The rest of the line is read as pairs of keyword and value, in any order; the bound
        // keeps t[i + 1] inside the line.
        for (std::size_t i = 3; i + 1 < t.size(); i += 2) {
            std::string k = upper(t[i]);
            if (k == "HEAD") curve_id = std::string(t[i + 1]);
            else if (k == "POWER") {
                // hp (kW taken in hp with SI flow units) as head times flow
                // of water, 8.814 ft cfs per hp, whatever the specific gravity.
                double p = num(t[i + 1]);
                // 7.457 kW become 10 hp and so a power of 88.14. fit_pumps() divides by 0.7457
                // once more with SI units, so the two places have to be changed together.
                if (net_.opt.si) p /= 0.7457;
                l.power = 8.814 * p;
                l.pump = PumpKind::ConstHP;
            } else if (k == "SPEED") l.init_setting = num(t[i + 1]);
            else if (k == "PATTERN") l.speed_pattern = pattern(t[i + 1]);
            else if (k == "PRICE") ;
            else fail("unknown pump keyword " + k + " (HEAD, POWER, SPEED, PATTERN or PRICE)");
        }
        // Decided after all pairs are read: a head curve takes precedence over a power given on
        // the same line, and without a curve the power must be positive.
        if (!curve_id.empty()) { l.curve = curve(curve_id); l.pump = PumpKind::Curve; }
        else if (l.pump != PumpKind::ConstHP || l.power <= 0) fail("pump " + l.id + " has neither head curve nor power");
        if (l.init_setting < 0) fail("negative pump speed");
        // Speed zero means the pump starts closed; status() keeps the same link between speed and
        // state.
        if (l.init_setting == 0) l.init_open = false;
    });
    each("VALVES", [&](Tokens& t) {
        if (t.size() < 6) fail("valve needs diameter, type and setting");
        std::string ty = upper(t[4]);
        LinkType type;
        if (ty == "PRV") type = LinkType::PRV;
        else if (ty == "PSV") type = LinkType::PSV;
        else if (ty == "PBV") type = LinkType::PBV;
        else if (ty == "FCV") type = LinkType::FCV;
        else if (ty == "TCV") type = LinkType::TCV;
        else if (ty == "GPV") type = LinkType::GPV;
        else fail("unknown valve type " + ty);
        Link& l = add(t[0], type, t[1], t[2]);
        l.diameter = diam(num(t[3]));
        if (l.diameter <= 0) fail("valve needs a positive diameter");
        // For this type the sixth word names a head-loss curve, so it is not read as a number.
        if (type == LinkType::GPV) { l.curve = curve(t[5]); l.init_setting = 0; }
        else {
            double s = num(t[5]);
            // A setting is converted by what it means: pressure for PRV, PSV and PBV, flow for
            // FCV, and unchanged for TCV. status(), controls() and rules() repeat this choice and
            // have to agree with it.
            if (type == LinkType::PRV || type == LinkType::PSV || type == LinkType::PBV) s = pres(s);
            else if (type == LinkType::FCV) s = flow(s);
            l.init_setting = s;
        }
        if (t.size() > 6) l.minor = num(t[6]);
        l.length = 0;
    });
}

void Reader::demands() {
    // One flag a junction, set when the first line for it has been met.
    std::vector<char> replaced(net_.njunctions, 0);
    each("DEMANDS", [&](Tokens& t) {
        if (t.size() < 2) fail("demand needs a value");
        std::size_t n = node(t[0]);
        if (n >= net_.njunctions) fail("demand on a node that is not a junction");
        Demand d;
        d.base = flow(num(t[1]));
        if (t.size() > 2) d.pattern = pattern(t[2]);
        // The first line here discards the demand from [JUNCTIONS], and further lines add to the
        // new list. A junction with 50 there and lines of 10 and 20 here ends with two demands, 10
        // and 20.
        if (!replaced[n]) { net_.nodes[n].demands.clear(); replaced[n] = 1; }
        net_.nodes[n].demands.push_back(d);
    });
}

void Reader::emitters() {
    // With p = pcf_ h, c p^g becomes c pcf_^g h^g, and dividing by qcf brings the flow to cfs. For
    // c = 10 in GPM, g = 0.5 and pcf_ = 0.4333 the coefficient is about 0.0147.
    const double g = net_.opt.emitter_exp;
    each("EMITTERS", [&](Tokens& t) {
        if (t.size() < 2) fail("emitter needs a coefficient");
        std::size_t n = node(t[0]);
        if (n >= net_.njunctions) fail("emitter on a node that is not a junction");
        double c = num(t[1]);
        if (c < 0) fail("negative emitter coefficient");
        // q = c p^g in file units; internally q[cfs] = k h[ft]^g.
        net_.nodes[n].emitter = c / net_.opt.qcf * std::pow(pcf_, g);
    });
}

// Overrides the initial state set by links(). Lines are applied in file order, so of two that
// conflict the later one holds.
void Reader::status() {
    each("STATUS", [&](Tokens& t) {
        if (t.size() < 2) fail("status needs a value");
        Link& l = net_.links[link(t[0])];
        std::string s = upper(t[1]);
        if (s == "OPEN" || s == "CLOSED") {
            if (l.type == LinkType::CVPipe) fail("a check valve's status cannot be fixed");
            bool open = s == "OPEN";
            l.init_open = open;
            // Opening a pump whose speed is 0 gives it speed 1, as an open pump at speed 0 would
            // contradict itself. A valve is fixed open or closed instead of following its setting.
            if (l.type == LinkType::Pump) { if (open && l.init_setting == 0) l.init_setting = 1; }
            else if (is_valve(l.type)) { l.setting_fixed = true; l.init_fixed = open ? Fixed::Open : Fixed::Closed; }
        } else {
            double v = num(t[1]);
            if (l.type == LinkType::Pump) {
                if (v < 0) fail("negative pump speed");
                l.init_setting = v;
                l.init_open = v > 0;
            } else if (is_valve(l.type)) {
                if (l.type == LinkType::PRV || l.type == LinkType::PSV || l.type == LinkType::PBV) v = pres(v);
                else if (l.type == LinkType::FCV) v = flow(v);
                // A number gives the valve back to its setting, undoing an OPEN or CLOSED from an
                // earlier line.
                l.init_setting = v;
                l.setting_fixed = false;
                l.init_fixed = Fixed::None;
                l.init_open = true;
            } else fail("a pipe takes no setting in [STATUS]");
        }
    });
}

// The word DISABLED that may end a control's or a rule's line.
bool ends_disabled(const Tokens& t, std::size_t more_than) {
    // more_than keeps a word that the line needs from being read as the mark: "RULE DISABLED" has
    // two words, so with a limit of 2 it is a rule of that name.
    return t.size() > more_than && same(t.back(), "DISABLED");
}

void Reader::controls() {
    each("CONTROLS", [&](Tokens& t) {
        // By position, whatever the first and the fifth word (LINK, NODE or
        // the element's kind):
        //   LINK id status|setting IF NODE id ABOVE|BELOW value
        //   LINK id status|setting AT TIME|CLOCKTIME t [unit]
        // either ended by DISABLED: read, never applied.
        const bool disabled = ends_disabled(t, 6);
        // t keeps the word DISABLED, so the length tests below use n. In "LINK P1 OPEN AT TIME 5
        // DISABLED" n is 6, and the seventh word is not taken for a time unit.
        const std::size_t n = t.size() - (disabled ? 1 : 0);
        if (n < 6) fail("a control needs a link, a status or setting and a condition");
        Control c;
        c.link = link(t[1]);
        const Link& l = net_.links[c.link];
        std::string st = upper(t[2]);
        if (st == "OPEN") c.status = Fixed::Open;
        else if (st == "CLOSED") c.status = Fixed::Closed;
        else if (l.type == LinkType::Pipe || l.type == LinkType::CVPipe) {
            // A number as a pipe's (or check valve's) setting: 0 closes it,
            // more opens it.
            const double v = num(t[2]);
            if (v < 0) fail("a pipe's control setting cannot be negative");
            c.status = v == 0 ? Fixed::Closed : Fixed::Open;
        } else {
            if (l.type == LinkType::GPV) fail("a general purpose valve takes no control setting");
            double v = num(t[2]);
            if (l.type == LinkType::PRV || l.type == LinkType::PSV || l.type == LinkType::PBV) v = pres(v);
            else if (l.type == LinkType::FCV) v = flow(v);
            c.setting = v;
            // Speed zero also closes the pump, so the setting and the status say the same.
            if (l.type == LinkType::Pump && v == 0) c.status = Fixed::Closed;
        }
        if (l.type == LinkType::CVPipe && (st == "OPEN" || st == "CLOSED"))
            fail("a check valve cannot be controlled");
        std::string w = upper(t[3]);
        if (w == "IF") {
            if (n < 8) fail("a control condition needs a node, ABOVE or BELOW and a value");
            c.node = node(t[5]);
            std::string cmp = upper(t[6]);
            if (cmp == "BELOW") c.kind = Control::Low;
            else if (cmp == "ABOVE") c.kind = Control::High;
            else fail("a control condition must be ABOVE or BELOW");
            double v = num(t[7]);
            const Node& nd = net_.nodes[c.node];
            // The threshold is stored as a total head so that one comparison serves all nodes. At
            // a junction the value is a pressure: 43.33 at elevation 100 ft with pcf_ = 0.4333
            // gives 200 ft. At a reservoir or tank it is a height above the elevation.
            if (nd.type == NodeType::Junction) c.grade = nd.elev + pres(v);
            else c.grade = nd.elev + len(v);
        } else if (w == "AT") {
            std::string k = upper(t[4]);
            if (k == "TIME") c.kind = Control::Timer;
            else if (k == "CLOCKTIME") c.kind = Control::Clock;
            else fail("a control must be AT TIME or AT CLOCKTIME");
            c.time = time(t[5], n > 6 ? t[6] : std::string_view());
            // Times of a day or more wrap to the time of day: 90000 s become 3600 s.
            if (c.kind == Control::Clock) c.time %= 86400;
        } else fail("a control's condition starts with IF or AT");
        // Skipped only after everything has been checked, so a disabled control with an undefined
        // link still stops the reading.
        if (!disabled) net_.controls.push_back(c);
    });
}

// Reads the clauses as a small state machine: part tells which list the next clause belongs to,
// and r is the rule being filled. r points into the vector and is set again after each push_back,
// the one step that can move the rules.
void Reader::rules() {
    Rule* r = nullptr;
    enum { None, If, Then, Else } part = None;
    // Kept because a missing IF or THEN shows only after the pass, when line_ has moved on.
    std::vector<int> header_line;   // per rule
    std::vector<char> disabled;     // per rule: read, never applied
    each("RULES", [&](Tokens& t) {
        std::string k = upper(t[0]);
        if (k == "RULE") {
            if (t.size() < 2) fail("a rule needs a name");
            net_.rules.push_back(Rule{});
            r = &net_.rules.back();
            r->id = std::string(t[1]);
            header_line.push_back(line_);
            disabled.push_back(ends_disabled(t, 2));
            part = None;
            return;
        }
        if (!r) fail("a rule clause outside a rule");
        // DISABLED on a line of its own or ending one.
        if (k == "DISABLED" && t.size() == 1) { disabled.back() = 1; return; }
        // The word is removed, so that the length checks and the optional time unit below see the
        // clause alone.
        if (ends_disabled(t, 1)) { disabled.back() = 1; t.pop_back(); }
        if (k == "PRIORITY") {
            if (t.size() < 2) fail("priority needs a value");
            r->priority = num(t[1]);
            return;
        }
        // IF must come first, THEN must follow the premises and ELSE must follow THEN. AND stays
        // in the current part, while OR is allowed among the premises only.
        bool or_join = false;
        if (k == "IF") { if (part != None) fail("second IF in a rule"); part = If; }
        else if (k == "THEN") { if (part != If) fail("THEN without IF"); part = Then; }
        else if (k == "ELSE") { if (part != Then) fail("ELSE without THEN"); part = Else; }
        else if (k == "AND") { if (part == None) fail("AND outside a rule"); }
        else if (k == "OR") { if (part != If) fail("OR outside the premises"); or_join = true; }
        else fail("unknown rule keyword " + k);
        if (part == If) {
            RuleClause c;
            c.or_join = or_join;
            if (t.size() < 4) fail("malformed premise");
            std::string obj = upper(t[1]);
            // Index of the variable: SYSTEM has no id after it, so it is 2 there and 3 for a node
            // or link. The operator and the value follow at vi + 1 and vi + 2.
            std::size_t vi;
            if (obj == "SYSTEM") {
                c.obj = RuleClause::SystemObj;
                vi = 2;
            } else {
                if (t.size() < 5) fail("malformed premise");
                if (obj == "NODE" || obj == "JUNCTION" || obj == "RESERVOIR" || obj == "TANK") { c.obj = RuleClause::NodeObj; c.index = node(t[2]); }
                else if (obj == "LINK" || obj == "PIPE" || obj == "PUMP" || obj == "VALVE") { c.obj = RuleClause::LinkObj; c.index = link(t[2]); }
                else fail("unknown rule object " + obj);
                vi = 3;
            }
            std::string var = upper(t[vi]);
            static const std::array<std::pair<const char*, RuleClause::Var>, 12> vars = {{
                {"DEMAND", RuleClause::Demand}, {"HEAD", RuleClause::Head}, {"GRADE", RuleClause::Grade},
                {"LEVEL", RuleClause::Level}, {"PRESSURE", RuleClause::Pressure}, {"FLOW", RuleClause::Flow},
                {"STATUS", RuleClause::Status}, {"SETTING", RuleClause::Setting}, {"TIME", RuleClause::Time},
                {"CLOCKTIME", RuleClause::ClockTime}, {"FILLTIME", RuleClause::FillTime}, {"DRAINTIME", RuleClause::DrainTime}}};
            bool found = false;
            for (auto& [name, v] : vars)
                if (var == name) { c.var = v; found = true; }
            if (!found) fail("unknown rule variable " + var);
            // Checked before the operator and the value are read, because the earlier length tests
            // did not cover both for every kind of object.
            if (vi + 2 >= t.size()) fail("malformed premise");
            std::string op = upper(t[vi + 1]);
            static const std::array<std::pair<const char*, RuleClause::Op>, 10> ops = {{
                {"=", RuleClause::EQ}, {"<>", RuleClause::NE}, {"<=", RuleClause::LE}, {">=", RuleClause::GE},
                {"<", RuleClause::LT}, {">", RuleClause::GT}, {"IS", RuleClause::IS}, {"NOT", RuleClause::NOT},
                {"BELOW", RuleClause::BELOW}, {"ABOVE", RuleClause::ABOVE}}};
            found = false;
            for (auto& [name, v] : ops)
                if (op == name) { c.op = v; found = true; }
            if (!found) fail("unknown rule operator " + op);
            std::string value(t[vi + 2]);
            std::string uv = upper(value);
            if (c.var == RuleClause::Status) {
                if (uv == "OPEN") c.status = 1;
                else if (uv == "CLOSED") c.status = 0;
                else if (uv == "ACTIVE") c.status = 2;
                else fail("unknown status " + value);
            } else if (c.var == RuleClause::Time || c.var == RuleClause::ClockTime) {
                c.value = static_cast<double>(time(value, vi + 3 < t.size() ? t[vi + 3] : std::string_view()));
            } else {
                double v = num(value);
                // Value and tolerance are converted alike, so the tolerance is 0.001 in the units
                // of the file. Level and pressure are rewritten as a grade by adding the
                // elevation: a level of 10 ft at elevation 100 ft becomes a grade of 110 ft.
                if (c.obj == RuleClause::NodeObj) {
                    const Node& n = net_.nodes[c.index];
                    switch (c.var) {
                        case RuleClause::Demand: v = flow(v); c.tol = flow(0.001); break;
                        case RuleClause::Head: case RuleClause::Grade: v = len(v); c.tol = len(0.001); break;
                        case RuleClause::Level: v = n.elev + len(v); c.tol = len(0.001); c.var = RuleClause::Grade; break;
                        case RuleClause::Pressure: v = n.elev + pres(v); c.tol = pres(0.001); c.var = RuleClause::Grade; break;
                        // Hours become seconds, and 3.6 s is again 0.001 of the file's unit.
                        case RuleClause::FillTime: case RuleClause::DrainTime: v *= 3600; c.tol = 3.6; break;
                        default: fail("variable does not apply to a node");
                    }
                } else if (c.obj == RuleClause::LinkObj) {
                    const Link& l = net_.links[c.index];
                    c.tol = 0.001;
                    // The comma keeps both assignments under the one condition; split into two
                    // statements without braces, the tolerance would be converted for every
                    // variable.
                    if (c.var == RuleClause::Flow) v = flow(v), c.tol = flow(c.tol);
                    else if (c.var == RuleClause::Setting) {
                        if (l.type == LinkType::PRV || l.type == LinkType::PSV || l.type == LinkType::PBV) v = pres(v), c.tol = pres(c.tol);
                        else if (l.type == LinkType::FCV) v = flow(v), c.tol = flow(c.tol);
                    } else fail("variable does not apply to a link");
                }
                c.value = v;
            }
            r->premises.push_back(c);
        } else {
            // THEN|ELSE|AND LINK id STATUS|SETTING IS value
            if (t.size() < 6) fail("malformed rule action");
            std::string obj = upper(t[1]);
            if (!(obj == "LINK" || obj == "PIPE" || obj == "PUMP" || obj == "VALVE")) fail("a rule action acts on a link");
            RuleAction a;
            a.link = link(t[2]);
            const Link& l = net_.links[a.link];
            std::string var = upper(t[3]);
            // In upper case for the status words; a setting is read from t[5] itself.
            std::string value = upper(t[5]);
            if (var == "STATUS") {
                if (value == "OPEN") a.status = Fixed::Open;
                else if (value == "CLOSED") a.status = Fixed::Closed;
                else fail("unknown status " + value);
                if (l.type == LinkType::CVPipe) fail("a check valve cannot be acted on");
            } else if (var == "SETTING") {
                double v = num(t[5]);
                if (l.type == LinkType::PRV || l.type == LinkType::PSV || l.type == LinkType::PBV) v = pres(v);
                else if (l.type == LinkType::FCV) v = flow(v);
                else if (l.type != LinkType::Pump && l.type != LinkType::TCV) fail("link takes no setting");
                // Tells a setting of zero from an action that carries a status only.
                a.is_setting = true;
                a.setting = v;
            } else fail("unknown rule action variable " + var);
            (part == Else ? r->else_actions : r->then_actions).push_back(a);
        }
    });
    // A rule ends only where the next begins, so its completeness is tested after the pass.
    // Disabled rules are tested as well, and this must precede the removal below, as header_line
    // and disabled are indexed by the original positions.
    for (std::size_t i = 0; i < net_.rules.size(); ++i) {
        const Rule& rule = net_.rules[i];
        if (rule.premises.empty() || rule.then_actions.empty())
            throw InputError("[RULES] line " + std::to_string(header_line[i]) + ": rule " + rule.id +
                             (rule.premises.empty() ? " has no IF" : " has no THEN"));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < net_.rules.size(); ++i)
        if (!disabled[i]) {
            // Moves the kept rules forward over the disabled ones and so preserves their order;
            // the test avoids moving a rule onto itself.
            if (kept != i) net_.rules[kept] = std::move(net_.rules[i]);
            ++kept;
        }
    net_.rules.resize(kept);
}

// Turns the curves that pumps and general purpose valves refer to into data of their own in
// internal units. net_.curves keeps the file's numbers, so several links can share a curve.
void Reader::fit_pumps() {
    for (Link& l : net_.links) {
        // The constant-power law takes a power read with SI flow units in hp
        // once more: P kW give 8.814 P / 0.7457^2 ft cfs.
        if (l.type == LinkType::Pump && l.pump == PumpKind::ConstHP && net_.opt.si) l.power /= 0.7457;
        if (l.type == LinkType::GPV) {
            const Curve& c = net_.curves[l.curve];
            if (c.x.size() < 2) throw InputError("valve " + l.id + " needs a head-loss curve of two points or more");
            // Flows must strictly increase. The negated form refuses equal neighbours too, which
            // would leave a segment without width.
            for (std::size_t i = 1; i < c.x.size(); ++i)
                if (!(c.x[i] > c.x[i - 1])) throw InputError("valve " + l.id + " has an invalid head-loss curve");
            for (std::size_t i = 0; i < c.x.size(); ++i) {
                l.cq.push_back(flow(c.x[i]));
                l.ch.push_back(len(c.y[i]));
            }
            continue;
        }
        if (l.type != LinkType::Pump || l.pump != PumpKind::Curve) continue;
        const Curve& c = net_.curves[l.curve];
        std::size_t m = c.x.size();
        std::vector<double> q(m), h(m);
        for (std::size_t i = 0; i < m; ++i) { q[i] = flow(c.x[i]); h[i] = len(c.y[i]); }
        auto bad = [&] { throw InputError("pump " + l.id + " has an invalid head curve"); };
        // One point, or three starting at zero flow, are fitted by h = h0 - r q^n; any other curve
        // is kept as straight pieces.
        if (m == 1 || (m == 3 && q[0] == 0)) {
            double h0, h1, h2, q1, q2;
            // A single point gets a shut-off head of 4/3 of its head and zero head at twice its
            // flow, which makes n = ln 4 / ln 2 = 2. For 2 cfs at 300 ft, h0 = 400, r = 100 / 4 =
            // 25 and qmax = 4.
            if (m == 1) { q1 = q[0]; h1 = h[0]; h0 = 4.0 / 3.0 * h1; q2 = 2 * q1; h2 = 0; }
            else { h0 = h[0]; h1 = h[1]; h2 = h[2]; q1 = q[1]; q2 = q[2]; }
            // Falling heads and rising flows keep both logarithms below defined and positive, and
            // the divisor away from zero.
            if (!(h0 > h1 && h1 > h2 && q2 > q1 && q1 > 0)) bad();
            double n = std::log((h0 - h2) / (h0 - h1)) / std::log(q2 / q1);
            if (!(n > 0 && n <= 20)) bad();
            l.pump = PumpKind::Power;
            l.h0 = h0;
            l.n = n;
            l.r = (h0 - h1) / std::pow(q1, n);
            // The flow at which the fitted head reaches zero, from h0 = r q^n.
            l.qmax = std::pow(h0 / l.r, 1.0 / n);
        } else {
            if (m < 2) bad();
            // Flows must strictly increase, which keeps the slope divisions below away from zero.
            // Heads may stay level but not rise.
            for (std::size_t i = 1; i < m; ++i)
                if (!(q[i] > q[i - 1]) || h[i] > h[i - 1]) bad();
            l.pump = PumpKind::Curve;
            l.cq = q;
            l.ch = h;
            // Shut-off head: the curve extended to zero flow.
            double slope = (h[1] - h[0]) / (q[1] - q[0]);
            // The first segment is carried back to zero flow and the last one on to zero head.
            // Points (1, 100) and (2, 90) give h0 = 110 and qmax = 2 + 90 / 10 = 11.
            l.h0 = h[0] - slope * q[0];
            double sl = (h[m - 1] - h[m - 2]) / (q[m - 1] - q[m - 2]);
            // A level last segment does not reach zero head, so the last flow of the curve is
            // taken as the limit.
            l.qmax = sl < 0 ? q[m - 1] - h[m - 1] / sl : q[m - 1];
        }
    }
}

// To be called once, since the network is moved out at the end. A new pass has to stand after
// those whose positions or factors it uses.
Network Reader::run() {
    split();
    patterns();
    curves();
    options();
    // Pattern "1" is the default when the options have not settled on one; -1 stands for none.
    if (net_.opt.default_pattern == -1 && pattern_index_.count("1")) net_.opt.default_pattern = pattern_index_["1"];
    times();
    nodes();
    links();
    demands();
    emitters();
    status();
    controls();
    rules();
    fit_pumps();
    for (Node& n : net_.nodes) {
        if (n.type != NodeType::Tank) continue;
        // The volume of a tank comes from its diameter or from its curve, so one of the two must
        // be there.
        if (n.vol_curve < 0 && n.diameter <= 0) throw InputError("tank " + n.id + " needs a diameter or a volume curve");
        if (n.vol_curve >= 0) {
            const Curve& c = net_.curves[n.vol_curve];
            // x is the level and y the volume: levels must strictly increase, while volumes may
            // stay level but not fall. The converted copies go to the tank, and the curve itself
            // is left in file units.
            for (std::size_t i = 0; i < c.x.size(); ++i) {
                if (i > 0 && !(c.x[i] > c.x[i - 1] && c.y[i] >= c.y[i - 1]))
                    throw InputError("tank " + n.id + " has an invalid volume curve");
                n.curve_level.push_back(len(c.x[i]));
                n.curve_volume.push_back(c.y[i] * vcf_);
            }
            if (n.curve_level.size() < 2) throw InputError("tank " + n.id + " has an invalid volume curve");
        }
    }
    // Done last and over all patterns, so one without factors is refused even when nothing names
    // it.
    for (const Pattern& p : net_.patterns)
        if (p.factors.empty()) throw InputError("pattern " + p.id + " has no factor");
    // net_ is a member, so without the move the whole network would be copied.
    return std::move(net_);
}

}  // namespace

// A file is read in pieces of 1,023 characters at most: the rest of a longer
// line is read as a line of its own (its first word an id, a comment mark
// before it ending only its own piece). The text with a line end put after
// every such piece, or nothing when no line is that long.
constexpr std::size_t kLinePiece = 1023;

// Gives true and fills out when something was cut; otherwise out is left untouched and the caller
// uses text itself. A line of 2,500 characters becomes pieces of 1,023, 1,023 and 454.
bool split_long_lines(const std::string& text, std::string& out) {
    std::size_t pos = 0;
    bool any = false;
    while (pos < text.size()) {
        std::size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        // A line of exactly 1,023 characters is cut as well; its own line end then forms an empty
        // line after it.
        if (e - pos >= kLinePiece) {
            // Copying starts at the first long line and brings over all that precedes it, so a
            // file without one costs no copy.
            if (!any) out.assign(text, 0, pos), any = true;
            for (; e - pos >= kLinePiece; pos += kLinePiece) out.append(text, pos, kLinePiece).push_back('\n');
        }
        // On a last line without a line end this asks for one character too many, which append
        // limits to what the text holds.
        if (any) out.append(text, pos, e + 1 - pos);
        pos = e + 1;
    }
    return any;
}

Network read_model_text(const std::string& text) {
    // Declared before the Reader, which keeps a reference to it or to text, and so destroyed after
    // it. Both choices are existing strings, so the conditional makes no temporary.
    std::string pieces;
    Reader r(split_long_lines(text, pieces) ? pieces : text);
    return r.run();
}

Network read_model(const std::string& path) {
    // Binary mode makes the offset at the end the number of bytes to read. The carriage returns
    // this leaves in the text count as blanks for tokenize().
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot open " + path);
    std::string text;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // tellg gives -1 on failure, for example on a stream that cannot seek; as an unsigned size
    // that would be enormous.
    if (size < 0) throw InputError("cannot read " + path);
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(text.data(), size);
    if (!in && !in.eof()) throw InputError("cannot read " + path);
    return read_model_text(text);
}

}  // namespace tk
