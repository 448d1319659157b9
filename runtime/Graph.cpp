/*
 * Implements the shape arithmetic, attribute access and name lookup that the graph passes build
 * on. Values are addressed by index, with -1 for an absent one, and byName maps names to these
 * ids; valueId() keeps it in step with the values it appends. A dimension is coef * S + off:
 * streamAxisOf() finds the one that varies, concrete() puts in a length and elementCount() bounds
 * the result.
 */
#include "runtime/Graph.h"

#include <limits>

namespace nrt {

const char* dtypeName(DType t) {
    switch (t) {
        case DType::F32: return "float32";
        case DType::I64: return "int64";
        default: return "undefined";
    }
}

// {0, 5} prints as 5, {1, 2} as S+2 and {2, -1} as 2*S-1, where the minus comes from to_string.
std::string toString(Dim d) {
    if (!d.symbolic()) return std::to_string(d.off);
    std::string s = d.coef == 1 ? "S" : std::to_string(d.coef) + "*S";
    if (d.off > 0) s += "+" + std::to_string(d.off);
    if (d.off < 0) s += std::to_string(d.off);
    return s;
}

std::string toString(const Shape& s) {
    std::string r = "[";
    for (size_t k = 0; k < s.size(); ++k) r += (k ? ", " : "") + toString(s[k]);
    return r + "]";
}

std::string toString(const std::vector<int64_t>& s) {
    std::string r = "[";
    for (size_t k = 0; k < s.size(); ++k) r += (k ? ", " : "") + std::to_string(s[k]);
    return r + "]";
}

int streamAxisOf(const Shape& s, const std::string& what) {
    int axis = -1;
    for (size_t k = 0; k < s.size(); ++k) {
        if (!s[k].symbolic()) continue;
        if (axis >= 0) throw Error(what + ": more than one axis depends on the streaming axis " + toString(s));
        axis = int(k);
    }
    return axis;
}

int64_t elementCount(const std::vector<int64_t>& dims, const std::string& what) {
    int64_t n = 1;
    for (int64_t d : dims) {
        if (d < 0) throw Error(what + ": negative dimension in " + toString(dims));
        // Dividing before multiplying keeps the product from overflowing. With {4096, 16384, 2}
        // the first two reach 2^26 exactly, and the 2 is refused because 2^26 exceeds 2^26 / 2. A
        // zero dimension makes the count 0, and an empty shape, a scalar, counts 1.
        if (d != 0 && n > kMaxElements / d) throw Error(what + ": shape " + toString(dims) + " is too large");
        n *= d;
    }
    if (n > kMaxElements) throw Error(what + ": shape " + toString(dims) + " is too large");
    return n;
}

// Substitutes the length and checks nothing; callers pass the result to elementCount() for the
// limit. [2, S+2] becomes [2, 3] at length 1.
std::vector<int64_t> concrete(const Shape& s, int64_t streamLength) {
    std::vector<int64_t> r(s.size());
    for (size_t k = 0; k < s.size(); ++k) r[k] = s[k].at(streamLength);
    return r;
}

std::string Node::label() const { return opType + " node '" + name + "'"; }

void Node::fail(const std::string& reason) const { throw Error(label() + ": " + reason); }

const Attribute* Node::attr(std::string_view n) const {
    for (const auto& a : attrs)
        if (a.name == n) return &a;
    return nullptr;
}

int64_t Node::attrInt(std::string_view n, int64_t dflt) const {
    const Attribute* a = attr(n);
    if (!a) return dflt;
    // The default covers an absent attribute, not one of the wrong kind, which stops the load. The
    // other typed getters follow the same rule, and none converts between kinds.
    if (a->kind != Attribute::Kind::Int) fail("attribute '" + std::string(n) + "' must be an integer");
    return a->i;
}

float Node::attrFloat(std::string_view n, float dflt) const {
    const Attribute* a = attr(n);
    if (!a) return dflt;
    if (a->kind != Attribute::Kind::Float) fail("attribute '" + std::string(n) + "' must be a float");
    return a->f;
}

std::string Node::attrString(std::string_view n, const std::string& dflt) const {
    const Attribute* a = attr(n);
    if (!a) return dflt;
    if (a->kind != Attribute::Kind::String) fail("attribute '" + std::string(n) + "' must be a string");
    return a->s;
}

std::vector<int64_t> Node::attrInts(std::string_view n, std::vector<int64_t> dflt) const {
    const Attribute* a = attr(n);
    if (!a) return dflt;
    if (a->kind != Attribute::Kind::Ints) fail("attribute '" + std::string(n) + "' must be a list of integers");
    return a->ints;
}

void Node::checkAttrs(std::initializer_list<std::string_view> known) const {
    for (const auto& a : attrs) {
        bool ok = false;
        for (auto k : known) ok = ok || a.name == k;
        if (!ok) fail("unsupported attribute '" + a.name + "'");
    }
}

int Graph::find(const std::string& name) const {
    auto it = byName.find(name);
    return it == byName.end() ? -1 : it->second;
}

int Graph::valueId(const std::string& name) {
    if (name.empty()) return -1;
    auto it = byName.find(name);
    if (it != byName.end()) return it->second;
    // Appending may move the values, so a Value& held across this call can dangle; ids stay valid.
    values.push_back(Value{});
    values.back().name = name;
    int id = int(values.size() - 1);
    byName.emplace(name, id);
    return id;
}

int Graph::addValue(const std::string& base) {
    std::string name = base;
    // If ch is taken, ch.1 is tried, then ch.2. The base must not be empty, as valueId() would
    // return -1 for it.
    for (int k = 1; byName.count(name); ++k) name = base + "." + std::to_string(k);
    return valueId(name);
}

}  // namespace nrt
