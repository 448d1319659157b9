// Einsum with one or two inputs and explicit letters (no ellipsis, no repeated letter within one
// operand). The streaming axis's letter must reach the output, never be summed over.
#include <string>

#include "runtime/kernels/PackedMatrix.h"
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// Evaluates an Einstein summation over one or two operands. The equation is parsed for shape
// inference and again when the kernel is built, and its letters are ordered with the output
// letters first and the summed ones after. The kernel turns them into strides per operand and
// walks all combinations with counters, unless the second operand is a constant whose letters fit
// a batched matrix product; that constant is then packed and the run takes the product path. An
// empty packed matrix is what selects the generic loop.
inline constexpr int kMaxLetters = 12;

struct Equation {
    std::vector<std::string> inputs;
    std::string output;
};

// Splits the equation, spaces removed, into operand letters and output letters, and fails on forms
// the kernel cannot walk. Without a comma there is one operand; "ab," yields "ab" and an empty
// second operand, which matches a scalar input.
Equation parse(const Node& n) {
    std::string eq;
    for (char ch : n.attrString("equation", "")) if (ch != ' ') eq += ch;
    if (eq.find('.') != std::string::npos) n.fail("equations with an ellipsis are not supported");
    Equation e;
    const size_t arrow = eq.find("->");
    std::string lhs = arrow == std::string::npos ? eq : eq.substr(0, arrow);
    size_t start = 0;
    while (true) {
        size_t comma = lhs.find(',', start);
        e.inputs.push_back(lhs.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    int count[128] = {};
    for (auto& s : e.inputs)
        for (char ch : s) {
            // Restricting operands to ASCII letters keeps them valid indices for the 128-entry
            // tables here, in infer and in the kernel.
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) n.fail("invalid equation '" + eq + "'");
            ++count[int(ch)];
        }
    for (auto& s : e.inputs)
        for (size_t k = 0; k < s.size(); ++k)
            if (s.find(s[k], k + 1) != std::string::npos) n.fail("repeated letters within an operand are not supported");
    if (arrow != std::string::npos) {
        e.output = eq.substr(arrow + 2);
        for (char ch : e.output)
            if (ch < 0 || !count[int(ch)] || e.output.find(ch) != e.output.rfind(ch))
                n.fail("invalid output in equation '" + eq + "'");
    } else {
        // Without an arrow, the letters that occur exactly once form the output in character
        // order, capitals first: "ab,bc" gives "ac", and "ba" gives "ab", a transpose.
        for (int ch = 0; ch < 128; ++ch)
            if (count[ch] == 1) e.output += char(ch);
    }
    return e;
}

// Output letters come first, then summed letters in order of appearance. The kernel depends on
// this: a position below nOut_ belongs to the output loop, the rest to the summing loop.
std::string letters(const Equation& e) {
    std::string all = e.output;
    for (auto& s : e.inputs)
        for (char ch : s)
            if (all.find(ch) == std::string::npos) all += ch;
    return all;
}

void infer(Graph& g, Node& n) {
    n.checkAttrs({"equation"});
    requireInputs(n, 1, 2);
    Equation e = parse(n);
    if (e.inputs.size() != n.inputs.size()) n.fail("equation operands do not match the inputs");
    // The kernel's dimension, stride and counter arrays have fixed room for kMaxLetters entries.
    if (letters(e).size() > kMaxLetters) n.fail("too many letters");
    Dim size[128];
    bool known[128] = {};
    for (size_t k = 0; k < e.inputs.size(); ++k) {
        requireF32(g, n, k);
        const Shape& s = inputOf(g, n, k).shape;
        if (s.size() != e.inputs[k].size()) n.fail("operand " + std::to_string(k) + " does not match its rank");
        for (size_t a = 0; a < s.size(); ++a) {
            int ch = e.inputs[k][a];
            if (s[a].symbolic() && e.output.find(char(ch)) == std::string::npos)
                n.fail("sums over the streaming axis, which cannot be streamed");
            // A size of 1 gives way to the other operand's size, so 1 and 8 resolve to 8 in either
            // order.
            if (!known[ch] || size[ch] == Dim::of(1)) size[ch] = s[a], known[ch] = true;
            else if (s[a] != size[ch] && s[a] != Dim::of(1)) n.fail("sizes of letter '" + std::string(1, char(ch)) + "' differ");
        }
    }
    Shape out;
    for (char ch : e.output) out.push_back(size[int(ch)]);
    setOutput(g, n, 0, DType::F32, std::move(out));
}

class EinsumKernel final : public Kernel {
public:
    explicit EinsumKernel(PlanContext& c) : y_(c.out[0]) {
        Equation e = parse(c.node);
        const std::string all = letters(e);
        int64_t size[128] = {};
        for (size_t k = 0; k < e.inputs.size(); ++k)
            for (size_t a = 0; a < e.inputs[k].size(); ++a)
                size[int(e.inputs[k][a])] = std::max(size[int(e.inputs[k][a])], c.inDims[k][a]);
        nOut_ = int(e.output.size());
        nAll_ = int(all.size());
        ops_ = int(e.inputs.size());
        for (int l = 0; l < nAll_; ++l) dims_[size_t(l)] = size[int(all[size_t(l)])];
        for (int k = 0; k < ops_; ++k) {
            x_[size_t(k)] = c.in[size_t(k)];
            auto st = stridesOf(c.inDims[size_t(k)]);
            for (size_t a = 0; a < e.inputs[size_t(k)].size(); ++a) {
                const size_t l = all.find(e.inputs[size_t(k)][a]);
                // A stride of 0 makes a size-1 axis repeat its entry while the letter counts up;
                // letters an operand lacks keep their initial 0 for the same effect.
                strides_[size_t(k)][l] = c.inDims[size_t(k)][a] == 1 ? 0 : st[a];
            }
        }
        outCount_ = 1;
        for (int l = 0; l < nOut_; ++l) outCount_ *= dims_[size_t(l)];
        sumCount_ = 1;
        for (int l = nOut_; l < nAll_; ++l) sumCount_ *= dims_[size_t(l)];
        if (ops_ == 2 && c.input(1).isConst) packAsBatchedProducts(e, all, size, c);
    }

    /// With a constant second operand, every letter is a batch (both operands and the output), a
    /// row (first operand and output), a column (second operand and output) or a summed letter
    /// (both operands). Then each batch is a matrix-vector product per row over a packed [N][K]
    /// copy of the constant: grouped linear layers run as one small dot product per output.
    void packAsBatchedProducts(const Equation& e, const std::string& all, const int64_t* size, PlanContext& c) {
        const std::string& A = e.inputs[0];
        const std::string& B = e.inputs[1];
        std::string batch, rows, cols, sums;
        for (char ch : all) {
            const bool a = A.find(ch) != std::string::npos, b = B.find(ch) != std::string::npos,
                       o = e.output.find(ch) != std::string::npos;
            // In "gbi,gio->gbo", g is a batch, b a row, o a column and i a summed letter. The
            // early returns here and below happen before any member changes, so packed_ stays
            // empty and the generic loop is used.
            if (a && b && o) batch += ch;
            else if (a && !b && o) rows += ch;
            else if (!a && b && o) cols += ch;
            else if (a && b && !o) sums += ch;
            else return;  // a letter summed within one operand: keep the generic loop
        }
        for (size_t k = 0; k < A.size(); ++k)
            if (c.inDims[0][k] != size[int(A[k])]) return;  // broadcast operand: keep the generic loop
        for (size_t k = 0; k < B.size(); ++k)
            if (c.inDims[1][k] != size[int(B[k])]) return;
        auto countOf = [&](const std::string& ls) {
            int64_t n = 1;
            for (char ch : ls) n *= size[int(ch)];
            return n;
        };
        const int64_t nb = countOf(batch);
        M_ = countOf(rows);
        N_ = countOf(cols);
        K_ = countOf(sums);
        const auto sa = stridesOf(c.inDims[0]), sb = stridesOf(c.inDims[1]), so = stridesOf(c.outDims[0]);
        auto strideIn = [&](const std::string& op, const std::vector<int64_t>& st, char ch) -> int64_t {
            const size_t p = op.find(ch);
            return p == std::string::npos ? 0 : st[p];
        };
        // Offsets of every combination of the letters in `ls`, for operand `op` with strides `st`.
        auto offsets = [&](const std::string& ls, const std::string& op, const std::vector<int64_t>& st) {
            // Starts from the single offset 0, so an empty letter list means one combination. Each
            // letter multiplies the list, the last varying fastest: sizes 2 and 3 with strides 3
            // and 1 give 0, 1, 2, 3, 4, 5.
            std::vector<int64_t> r(1, 0);
            for (char ch : ls) {
                std::vector<int64_t> next;
                for (int64_t base : r)
                    for (int64_t i = 0; i < size[int(ch)]; ++i) next.push_back(base + i * strideIn(op, st, ch));
                r.swap(next);
            }
            return r;
        };
        const auto bA = offsets(batch, A, sa), bB = offsets(batch, B, sb), bO = offsets(batch, e.output, so);
        const auto rA = offsets(rows, A, sa), rO = offsets(rows, e.output, so);
        const auto cB = offsets(cols, B, sb), cO = offsets(cols, e.output, so);
        const auto kA = offsets(sums, A, sa), kB = offsets(sums, B, sb);
        std::vector<float> packed(size_t(nb * N_ * K_));
        for (int64_t b = 0; b < nb; ++b)
            for (int64_t n = 0; n < N_; ++n)
                for (int64_t k = 0; k < K_; ++k)
                    packed[size_t((b * N_ + n) * K_ + k)] = x_[1][bB[size_t(b)] + cB[size_t(n)] + kB[size_t(k)]];
        packed_ = kernels::PackedMatrix(packed.data(), nb * N_, K_, K_, c.kernels);
        // Declared only at this point because the generic loop, left in use by the early returns,
        // still reads the constant through x_[1].
        c.keepsCopyOf(1);
        // Batch outside and row inside lets runPacked recover the batch as r / M_: with M_ = 3,
        // entry 7 is row 1 of batch 2.
        for (int64_t b = 0; b < nb; ++b)
            for (int64_t m = 0; m < M_; ++m) {
                rowA_.push_back(bA[size_t(b)] + rA[size_t(m)]);
                rowOut_.push_back(bO[size_t(b)] + rO[size_t(m)]);
            }
        colOut_ = cO;
        sumA_ = kA;
        // Contiguous rows and columns need no gather or scatter.
        contiguousK_ = true;
        // Offsets 0, 1, 2 and so on let runPacked pass the input to the product in place. For
        // "ab,bc->ac", b is the last axis of the first operand and qualifies; for "ba,bc->ac" its
        // entries are spaced by the size of a and, unless that is 1, must be gathered.
        for (int64_t k = 0; k < K_; ++k) contiguousK_ = contiguousK_ && kA[size_t(k)] == k;
        contiguousN_ = true;
        for (int64_t n = 0; n < N_; ++n) contiguousN_ = contiguousN_ && cO[size_t(n)] == n;
        row_.assign(size_t(K_), 0.0f);
        col_.assign(size_t(N_), 0.0f);
    }

    void runPacked() noexcept {
        const int64_t rowsPerBatch = M_;
        for (size_t r = 0; r < rowA_.size(); ++r) {
            const int64_t b = int64_t(r) / rowsPerBatch;
            const float* a = x_[0] + rowA_[r];
            if (!contiguousK_) {
                for (int64_t k = 0; k < K_; ++k) row_[size_t(k)] = a[sumA_[size_t(k)]];
                a = row_.data();
            }
            float* y = contiguousN_ ? y_ + rowOut_[r] : col_.data();
            // Batch b owns N_ rows of the packed constant starting at b * N_, so one call fills
            // the N_ outputs of one row.
            packed_.gemv(a, nullptr, y, b * N_, N_);
            if (!contiguousN_)
                for (int64_t n = 0; n < N_; ++n) y_[rowOut_[r] + colOut_[size_t(n)]] = col_[size_t(n)];
        }
    }
    void run() noexcept override {
        if (!packed_.empty()) return runPacked();
        std::array<int64_t, kMaxLetters> idx{};
        int64_t base[2] = {0, 0};
        // Output letters count with the last one fastest, which matches the output's row-major
        // layout, so y_[o] needs no offset of its own.
        for (int64_t o = 0; o < outCount_; ++o) {
            float acc = 0.0f;
            int64_t p[2] = {base[0], base[1]};
            std::array<int64_t, kMaxLetters> sidx{};
            for (int64_t s = 0; s < sumCount_; ++s) {
                acc += ops_ == 2 ? x_[0][p[0]] * x_[1][p[1]] : x_[0][p[0]];
                // Advances like an odometer: the last summed letter steps by its stride, and on
                // reaching its size it rewinds and carries to the next slower letter. With sizes 2
                // and 3 and strides 3 and 1, the third step moves p from 2 to 3, back to 0, then
                // on to 3.
                for (int l = nAll_ - 1; l >= nOut_; --l) {
                    for (int k = 0; k < ops_; ++k) p[k] += strides_[size_t(k)][size_t(l)];
                    if (++sidx[size_t(l)] < dims_[size_t(l)]) break;
                    for (int k = 0; k < ops_; ++k) p[k] -= strides_[size_t(k)][size_t(l)] * dims_[size_t(l)];
                    sidx[size_t(l)] = 0;
                }
            }
            y_[o] = acc;
            for (int l = nOut_ - 1; l >= 0; --l) {
                for (int k = 0; k < ops_; ++k) base[k] += strides_[size_t(k)][size_t(l)];
                if (++idx[size_t(l)] < dims_[size_t(l)]) break;
                for (int k = 0; k < ops_; ++k) base[k] -= strides_[size_t(k)][size_t(l)] * dims_[size_t(l)];
                idx[size_t(l)] = 0;
            }
        }
    }

    // Holds for the packed form too, where outCount_ equals batches * M_ * N_ and sumCount_ equals
    // K_.
    double flops() const override { return 2.0 * double(outCount_) * double(sumCount_); }

private:
    std::array<const float*, 2> x_{};
    float* y_;
    int nOut_ = 0, nAll_ = 0, ops_ = 1;
    std::array<int64_t, kMaxLetters> dims_{};
    std::array<std::array<int64_t, kMaxLetters>, 2> strides_{};
    int64_t outCount_ = 1, sumCount_ = 1;
    // Batched-product form (empty when the generic loop runs).
    int64_t M_ = 1, N_ = 1, K_ = 1;
    kernels::PackedMatrix packed_;  ///< the constant as [batch][N][K]
    std::vector<float> row_, col_;
    // rowA_ and rowOut_ hold one starting offset per batch and row; sumA_ and colOut_ are relative
    // to those.
    std::vector<int64_t> rowA_, rowOut_, colOut_, sumA_;
    bool contiguousK_ = false, contiguousN_ = false;
};

}  // namespace

extern const OpDef kEinsumOp{
    .type = "Einsum",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<EinsumKernel>(c); },
};

}  // namespace nrt
