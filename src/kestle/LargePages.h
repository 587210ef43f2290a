// Large pages for the big grids.
#pragma once

#include <cstddef>

namespace kestle {

// Asks the system to back the 2 MiB-aligned inside of [p, p + bytes) with large
// pages as it is first written: a pass walks a grid's rows a grid width apart,
// and with small pages nearly every row of every grid costs a page-table walk.
// Where the system has none to give, nothing changes.
void preferLargePages(void* p, std::size_t bytes);

// Sizes a grid to n values v; a grid that must grow gets fresh storage that
// prefers large pages.
template <class Grid, class T>
void assignGrid(Grid& g, std::size_t n, T v) {
    if (g.capacity() < n) {
        Grid().swap(g);
        g.reserve(n);
        preferLargePages(g.data(), n * sizeof(typename Grid::value_type));
    }
    g.assign(n, v);
}

}  // namespace kestle
