#include "filter/planes.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/huge_pages.h"

namespace destreak::filter {

void Planes::FreeCells::operator()(std::int32_t* cells) const noexcept { std::free(cells); }

namespace {

// calloc hands out fresh zero pages for a block this size, so a new pair of
// planes costs no time and no memory until cells are written; in huge
// pages, the first pass over them costs a fault per 2 MB, not per 4 KB.
std::int32_t* zeroedCells() {
  void* cells = std::calloc(kPlaneCells, sizeof(std::int32_t));
  if (cells == nullptr) throw EOutOfMemory(Msg::OutOfMemory);
  adviseHugePages(cells, kPlaneCells * sizeof(std::int32_t));
  return static_cast<std::int32_t*>(cells);
}

}  // namespace

Planes::Planes() : colors_(zeroedCells()), levels_(zeroedCells()) {}

}  // namespace destreak::filter
