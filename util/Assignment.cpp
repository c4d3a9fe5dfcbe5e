/*
 * Pairs rows with columns at the lowest total cost by placing one row at a time. For each new row
 * a search grows from column to column along the smallest reduced costs until it meets a free
 * column, and the pairs along that path then shift by one. Input with more rows than columns is
 * solved transposed and mapped back.
 */
#include "Assignment.h"

#include <cstddef>
#include <limits>

using std::size_t;

std::vector<int> hungarian(const std::vector<std::vector<double>>& cost) {
  const size_t n = cost.size();
  if (n == 0) return {};
  const size_t m = cost[0].size();
  if (n > m) {
    std::vector<std::vector<double>> transposed(m, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < m; ++j) transposed[j][i] = cost[i][j];
    const std::vector<int> columnRow = hungarian(transposed);
    std::vector<int> rowColumn(n, -1);
    for (size_t j = 0; j < m; ++j) rowColumn[columnRow[j]] = static_cast<int>(j);
    return rowColumn;
  }
  // Shortest augmenting paths with row and column potentials; index 0 is a sentinel column.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> u(n + 1, 0), v(m + 1, 0);
  std::vector<size_t> rowOf(m + 1, 0), way(m + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    // Column 0 holds the row being placed, so the search can start from it as from a matched
    // column.
    rowOf[0] = i;
    size_t j0 = 0;
    std::vector<double> minv(m + 1, inf);
    std::vector<char> used(m + 1, 0);
    do {
      used[j0] = 1;
      const size_t i0 = rowOf[j0];
      double delta = inf;
      size_t j1 = 0;
      for (size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        const double reduced = cost[i0 - 1][j - 1] - u[i0] - v[j];
        if (reduced < minv[j]) minv[j] = reduced, way[j] = j0;
        if (minv[j] < delta) delta = minv[j], j1 = j;
      }
      for (size_t j = 0; j <= m; ++j) {
        if (used[j])
          u[rowOf[j]] += delta, v[j] -= delta;
        else
          minv[j] -= delta;
      }
      j0 = j1;
    } while (rowOf[j0] != 0);
    // For costs {{1, 2}, {1, 5}}, row 1 first takes column 1; placing row 2 moves row 1 to column
    // 2, and the result is {1, 0} at cost 3.
    do {
      const size_t j1 = way[j0];
      rowOf[j0] = rowOf[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<int> rowColumn(n, -1);
  for (size_t j = 1; j <= m; ++j)
    if (rowOf[j] != 0) rowColumn[rowOf[j] - 1] = static_cast<int>(j - 1);
  return rowColumn;
}
