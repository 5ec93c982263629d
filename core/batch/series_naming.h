#pragma once
// How pictures made or renamed in a series are named: a cleaned template, a
// running number of at least five digits, and ".jpg".
#include <string>

namespace quenvale {

// Keeps only ASCII letters, digits and underscores (every other byte, those of
// 128 and above included, is dropped); "Fixed" when nothing is left. The result
// can therefore never name a path outside the folder it is joined to.
std::string SanitizeTemplate(const std::string& text);

// cleanTemplate + index as "%.5d" + ".jpg", for example Trip00003.jpg.
std::string SeriesFileName(const std::string& cleanTemplate, int index);

// The number after the highest one already present in directory for
// cleanTemplate: names of cleanTemplate, five digits or more and ".jpg" (in
// any case), as SeriesFileName writes them; 0 when there is none. A number
// too large to go on from (beyond nine digits) is left out.
int NextSeriesNumber(const std::string& directory, const std::string& cleanTemplate);

}  // namespace quenvale
