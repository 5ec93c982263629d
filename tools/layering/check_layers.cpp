// Fails when an include reaches upward: a lower layer naming a higher one, a
// module naming a module above it in its layer, the core naming Qt, or any
// code outside the tests naming a test fixture. Since every module may only
// look down, no two folders can include each other, directly or round a
// cycle. The order is the one ARCHITECTURE.md explains and the CMakeLists
// of core/ and gui/ build in.
//
// Usage: quenvale-layering-check SOURCE-ROOT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Layers lowest first, each with its modules lowest first. "testing" holds a
// layer's shared test fixtures: above every module, seen only by tests.
const std::vector<std::pair<std::string, std::vector<std::string>>> kLayers = {
    {"core", {"base", "jpeg", "clean", "view", "thumbs", "batch", "testing"}},
    {"gui",
     {"platform", "templates", "widgets", "catalogue", "workbench", "commands", "browser", "app",
      "testing"}},
    {"tools", {"clean", "import", "damage", "bench", "screenshots", "fuzz", "layering"}},
};

struct Place {
    int layer = -1;
    int module = -1;
    bool test = false;  // in a tests folder or a testing module
    std::string name;   // "core/jpeg"
};

// Where a path relative to the source root belongs; layer -1 when outside
// the layers, module -1 when in a folder the order does not know.
Place PlaceOf(const std::string& relative)
{
    Place place;
    const auto slash = relative.find('/');
    if (slash == std::string::npos)
        return place;
    const std::string layer = relative.substr(0, slash);
    for (std::size_t l = 0; l < kLayers.size(); ++l) {
        if (kLayers[l].first != layer)
            continue;
        place.layer = int(l);
        const auto next = relative.find('/', slash + 1);
        if (next == std::string::npos)
            return place;  // a file at the top of a layer
        const std::string module = relative.substr(slash + 1, next - slash - 1);
        place.name = layer + "/" + module;
        const auto& modules = kLayers[l].second;
        for (std::size_t m = 0; m < modules.size(); ++m)
            if (modules[m] == module)
                place.module = int(m);
        // The developers' tools are built on the fixtures as the tests are.
        const bool developerTool = layer == "tools" && module != "clean" && module != "import" &&
                                   module != "layering";
        place.test = module == "testing" || developerTool || relative.find("/tests/", next) == next;
    }
    return place;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOURCE-ROOT\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex qt(R"re(^\s*#\s*include\s*<(Q[A-Za-z]*|qt[a-z]*)[/>.])re");
    int faults = 0;
    int files = 0;
    auto fault = [&](const std::string& file, int line, const std::string& what) {
        std::printf("%s:%d: %s\n", file.c_str(), line, what.c_str());
        ++faults;
    };

    for (const auto& [layer, modules] : kLayers) {
        if (!fs::is_directory(root / layer)) {
            std::printf("%s: the layer's folder is missing\n", layer.c_str());
            ++faults;
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            const Place from = PlaceOf(file);
            if (from.module < 0) {
                fault(file, 0, "in a folder the layer order does not name");
                continue;
            }
            ++files;
            std::ifstream in(entry.path());
            std::string text;
            for (int line = 1; std::getline(in, text); ++line) {
                std::smatch match;
                if (kLayers[from.layer].first == "core" && std::regex_search(text, match, qt)) {
                    fault(file, line, "the core names Qt (<" + match[1].str() + ">)");
                    continue;
                }
                if (!std::regex_search(text, match, quoted))
                    continue;
                const Place to = PlaceOf(match[1].str());
                if (to.layer < 0)
                    continue;  // generated (.moc) or a system header
                if (to.module < 0)
                    fault(file, line, "names " + match[1].str() + ", in no module");
                else if (to.layer > from.layer)
                    fault(file, line, "names the higher layer " + match[1].str());
                else if (to.test && !from.test)
                    fault(file, line, "names the test fixture " + match[1].str());
                else if (to.layer == from.layer && to.module > from.module && !from.test)
                    fault(file, line,
                          "names " + match[1].str() + ": " + to.name + " lies above " + from.name);
            }
        }
    }
    if (faults == 0)
        std::printf("%d files: every include looks down\n", files);
    return faults == 0 ? 0 : 1;
}
