#pragma once

#include <vector>

// Minimum-cost assignment of rows to columns (Hungarian method, O(n^2 m) for n rows <= m
// columns; rows > columns is handled by transposing). Returns for each row its column, or -1
// when there are more rows than columns and the row got none.
std::vector<int> hungarian(const std::vector<std::vector<double>>& cost);
