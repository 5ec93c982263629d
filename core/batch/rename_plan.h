#pragma once
// Renaming a series of pictures in their folder: the new names, the check made
// before anything moves, and the moves themselves. No file is ever replaced,
// and names the selection itself holds can be handed on within the selection.
#include "core/base/outcome.h"
#include <functional>
#include <string>
#include <vector>

namespace quenvale {

struct RenameEntry {
    std::string from;     // the picture's current path
    std::string to;       // folder + "/" + newName
    std::string newName;  // template + "%.5d" + ".jpg"
};

// Entry j renames paths[j] to cleanTemplate + j + ".jpg" in folder.
std::vector<RenameEntry> MakeRenamePlan(const std::string& folder,
                                        const std::vector<std::string>& paths,
                                        const std::string& cleanTemplate);

// Made before any file moves, in O(n log n). Done when every new name is
// free or held by a picture of the plan itself (which gives it up; on a file
// system that ignores letter case this takes in a change of case only);
// otherwise Exists, "<path> exists already; nothing was renamed." for the
// first new name another file holds.
Outcome CheckRenamePlan(const std::vector<RenameEntry>& plan);

// Moves from to to without replacing; returns 0 or an errno value.
using MoveFunction = std::function<int(const std::string& from, const std::string& to)>;

struct RenameResult {
    bool changed = false;  // some file now has another name: the listing is stale
    // Done, or the first failure's kind; its text goes on with a line for each
    // picture left under a temporary name.
    Outcome outcome;
};

// Renames in two steps: every picture first to a temporary name in its own
// folder, then each to its new name, so a name another picture of the plan
// gives up can be taken. A failure in the first step puts every name back;
// one in the second gives that picture its old name back and goes on (a new
// name taken meanwhile is reported as "<path> exists already; it was not
// replaced.", kind Exists). A journal in the folder (see rename_journal.h)
// records the whole plan before the first move, so a kill part way can be
// recovered; while another renaming's journal is there, nothing is renamed
// (Refused).
RenameResult ExecuteRenamePlan(const std::vector<RenameEntry>& plan, const MoveFunction& move);
RenameResult ExecuteRenamePlan(const std::vector<RenameEntry>& plan);

}  // namespace quenvale
