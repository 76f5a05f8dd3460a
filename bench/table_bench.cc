// The cell table against Boost's flat map, both hashing with the same seeded
// mix, at a sheet of 1000 rows by 1000 columns filled row by row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "workbook/seeded_hash.h"
#include "workbook/seeded_map.h"
#include "workbook/structs/cell.h"
#include "workbook/structs/coordinate.h"

namespace {

using workbook::CellRef;
using workbook::Coordinate;

// Rows times columns gives 1000 × 1000 = 1,000,000 keys per map. The column loop in RowOrder
// counts with a std::uint16_t, so kColumns has to stay below 65535 for `c <= kColumns` ever to
// become false.
constexpr std::uint32_t kRows = 1000;
constexpr std::uint16_t kColumns = 1000;
// Both maps hash with this one seed, so a key gets the same hash in each map.
constexpr std::uint64_t kSeed = 0x2545f4914f6cdd1dULL;

// Gives Boost's map the hash that SeededMap computes from kSeed, so the two tables differ in
// layout and probing only.
struct SeededHasher {
  // The mix spreads every bit, so Boost takes the hash as it is.
  using is_avalanching = std::true_type;
  std::size_t operator()(const Coordinate& c) const {
    return workbook::seeded_hash(kSeed, c.packed());
  }
};

using Ours = workbook::SeededMap<Coordinate, CellRef>;
using Theirs = boost::unordered_flat_map<Coordinate, CellRef, SeededHasher>;

// Overloads picked by a null pointer of the map's type, so Filled can build either map. SeededMap
// takes the seed in its constructor, while Boost's map takes it through SeededHasher.
Ours MakeEmpty(Ours*) { return Ours(kSeed); }
Theirs MakeEmpty(Theirs*) { return Theirs(); }

// One cell shared by every slot: the tables' work, not the cells', is timed.
const CellRef& OneCell() {
  // The cell is made on the first call and reused after that. Every slot holds a copy of this one
  // handle.
  static const CellRef cell = workbook::Shared<workbook::Cell>::make();
  return cell;
}

// Keys in row-major order: {1,1}, {1,2} … {1,1000}, then {2,1}. The 1001st key is {2,1}. The
// vector is built once and shared by every benchmark.
const std::vector<Coordinate>& RowOrder() {
  static const std::vector<Coordinate> keys = [] {
    std::vector<Coordinate> out;
    out.reserve(std::size_t{kRows} * kColumns);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      for (std::uint16_t c = 1; c <= kColumns; ++c) out.push_back({r, c});
    }
    return out;
  }();
  return keys;
}

// The same million keys, shuffled with a fixed engine seed so every run of one build probes in the
// same order.
const std::vector<Coordinate>& Shuffled() {
  static const std::vector<Coordinate> keys = [] {
    std::vector<Coordinate> out = RowOrder();
    std::shuffle(out.begin(), out.end(), std::mt19937_64(1));
    return out;
  }();
  return keys;
}

// Keys of the same count beside the sheet: rows past its last.
const std::vector<Coordinate>& Absent() {
  static const std::vector<Coordinate> keys = [] {
    std::vector<Coordinate> out = Shuffled();
    // Rows become 1001 to 2000, none of which Filled inserts, so every lookup misses. Count and
    // order stay those of Shuffled.
    for (Coordinate& c : out) c.row += kRows;
    return out;
  }();
  return keys;
}

// Starts empty and inserts in row order, so the timed build includes every growth step of the
// table.
template <typename Map>
Map Filled() {
  Map m = MakeEmpty(static_cast<Map*>(nullptr));
  for (const Coordinate& c : RowOrder()) m.try_emplace(c, OneCell());
  return m;
}

// Built on first use, once per map type. Callers reach it before their timed loop, so the build is
// not timed.
template <typename Map>
const Map& FilledOnce() {
  static const Map m = Filled<Map>();
  return m;
}

template <typename Map>
void BM_InsertGrowing(benchmark::State& state) {
  for (auto _ : state) {
    Map m = Filled<Map>();
    benchmark::DoNotOptimize(m);
    // The map is freed with timing paused, so only the build counts.
    state.PauseTiming();
    { Map drop = std::move(m); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowOrder().size());
}

template <typename Map>
void Lookup(benchmark::State& state, const std::vector<Coordinate>& keys) {
  const Map& m = FilledOnce<Map>();
  for (auto _ : state) {
    std::size_t found = 0;
    // Summing the hits keeps the lookups from being dropped. The sum is 1,000,000 for Shuffled and
    // 0 for Absent.
    for (const Coordinate& c : keys) found += m.contains(c);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Map>
void BM_FindPresent(benchmark::State& state) {
  Lookup<Map>(state, Shuffled());
}

template <typename Map>
void BM_FindAbsent(benchmark::State& state) {
  Lookup<Map>(state, Absent());
}

template <typename Map>
void BM_Iterate(benchmark::State& state) {
  const Map& m = FilledOnce<Map>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // Folding in both the key and whether the handle is non-null makes the loop read each entry's
    // key and value.
    for (const auto& [c, cell] : m) sum += c.packed() ^ (cell ? 1 : 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * m.size());
}

template <typename Map>
void BM_Copy(benchmark::State& state) {
  const Map& m = FilledOnce<Map>();
  for (auto _ : state) {
    Map copy = m;
    benchmark::DoNotOptimize(copy);
    // The copy is freed with timing paused, so only the copy counts.
    state.PauseTiming();
    { Map drop = std::move(copy); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * m.size());
}

// Each benchmark is registered for SeededMap and then for Boost's map, with times reported in
// milliseconds.
BENCHMARK_TEMPLATE(BM_InsertGrowing, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InsertGrowing, Theirs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindPresent, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindPresent, Theirs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindAbsent, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindAbsent, Theirs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Iterate, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Iterate, Theirs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Copy, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Copy, Theirs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
