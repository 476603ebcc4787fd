// The rows of a search node that can still lie on a chain of the threshold's length, kept
// per level of the search and shared by the node's candidates.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kernels/dominance.hpp"
#include "core/index/conversion.hpp"
#include "core/engines/mining_types.hpp"

namespace vgn {

// Every chain of a candidate below a node is a chain of the node's generators G. A row on
// no chain of G that reaches the threshold (the longest chain of G ending at the row plus
// the longest one starting there, less the row itself, stays below it) is on no such chain
// of any candidate below the node either. So when a candidate's longest chain reaches the
// threshold it runs through the other rows only, and one that does not stays below the
// threshold on them: candidates are solved on the node's rows, and a child narrows the
// rows of its parent (chains of the child are chains of the parent). The closure test
// asks about every dominated pair, so it keeps every row.
//
// Ranked nodes without NaN only, in the default reading (every rank array a permutation).
// One object per thread; buffers grow to the largest request and are never shrunk (growing
// throws std::bad_alloc, which leaves the object usable).
class ChainRows {
public:
    // Forgets every node (for a new threshold or table).
    void reset(std::uint64_t threshold);

    // The rows of the node at `level` with these generators (ascending, at least one), in
    // the order of generators[0]; derived from the rows of the node at level - 1 when that
    // node's generators are these less one, from all rows otherwise, then kept until the
    // level is asked for other generators.
    const std::vector<std::uint32_t>& node_rows(std::uint64_t level, const Pattern& generators,
                                                const ItemIndex& index, DominanceScratch& scratch);

    // out[i] := the place of rows[i] among `rows` in the order `rank` (a permutation of the
    // table's rows): the order restricted to those rows, as a permutation of 0..m-1.
    void places(const std::vector<std::uint32_t>& rows, const std::uint32_t* rank, std::uint32_t n,
                std::uint32_t* out);

    // Keeps, for a child made of the candidate generators + item just measured at `level`,
    // the longest chain of the candidate ending at each row of that level's node (in its
    // order): the child then derives its rows with one solve less. `ends` is taken over.
    void keep_candidate_ends(std::uint64_t level, const Pattern& generators, std::uint64_t item,
                             std::vector<std::uint32_t>& ends);

    // Bytes the rows of every level and the scratch may hold for n rows and k codes.
    static std::uint64_t bytes(std::uint64_t n, std::uint64_t levels, std::uint64_t orders);

private:
    struct Level {
        Pattern generators;
        std::uint64_t serial = 0;  // 0: nothing derived
        std::vector<std::uint32_t> rows;
    };

    void narrow(Level& node, const Level* parent, const ItemIndex& index, DominanceScratch& scratch);

    std::uint64_t threshold_ = 0;
    std::uint64_t next_serial_ = 0;
    std::vector<Level> levels_;
    // The ends kept by keep_candidate_ends: of which candidate, over the rows of which node.
    Pattern candidate_;
    std::uint64_t candidate_base_ = 0;
    std::vector<std::uint32_t> candidate_ends_;
    // Scratch: the node's orders over its rows, reversed, and the chain ends both ways.
    std::vector<std::uint32_t> orders_;
    std::vector<std::uint32_t> reversed_;
    std::vector<std::uint32_t> up_;
    std::vector<std::uint32_t> down_;
    std::vector<const std::uint32_t*> dims_;
    // places(): a bit per rank of the table, and the bits set before each word.
    std::vector<std::uint64_t> taken_;
    std::vector<std::uint32_t> taken_before_;
};

}  // namespace vgn
