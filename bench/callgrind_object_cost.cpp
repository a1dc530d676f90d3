// Sums the instructions that a callgrind profile spends inside one object
// (a shared library or the program: every object whose path holds the
// name), by the functions' own cost: what an object's functions spend in
// calls to other objects is not counted. Also counts the object's calls to
// the heap allocation routines.
//
//   callgrind_object_cost <callgrind.out> <object name> [top]
//
// Prints the instructions and the allocation calls on one line; with top,
// also the costliest functions of the object.
// Exits 1 when the file cannot be read or names no such object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

bool Names(const std::string& object, const std::string& wanted) { return object.find(wanted) != std::string::npos; }

// A name line ("fn=(12) name" or "fn=(12)") against its table of compressed
// names: returns the name, learning it when the line gives it.
std::string Name(const std::string& value, std::map<std::string, std::string>& names) {
    if (value.empty() || value[0] != '(') return value;
    size_t close = value.find(')');
    if (close == std::string::npos) return value;
    std::string id = value.substr(0, close + 1);
    if (close + 1 < value.size()) names[id] = value.substr(close + 2);
    return names[id];
}

// The first event count of a cost line: the field after the positions
// (one of them, "line", unless the profile says "positions: instr line").
unsigned long long Cost(const std::string& line, int positions) {
    size_t at = 0;
    for (int i = 0; i < positions; ++i) {
        at = line.find(' ', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    return std::strtoull(line.c_str() + at, nullptr, 10);
}

// malloc and its relatives, and operator new in every form, as callgrind
// names them (demangled, or mangled when it could not demangle).
bool Allocates(const std::string& function) {
    static const char* const kRoutines[] = {"malloc",         "calloc",        "realloc", "memalign",
                                            "posix_memalign", "aligned_alloc", "valloc",  "strdup",
                                            "operator new",   "_Znwj",         "_Znaj"};
    for (const char* routine : kRoutines) {
        if (function.compare(0, std::strlen(routine), routine) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: callgrind_object_cost <callgrind.out> <object name> [top]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "callgrind_object_cost: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string wanted = argv[2];
    const int top = argc > 3 ? std::atoi(argv[3]) : 0;

    std::map<std::string, std::string> objects;
    std::map<std::string, std::string> functions;
    std::map<std::string, unsigned long long> byFunction;
    std::string object;
    std::string function;
    int positions = 1;
    bool seen = false;
    bool callCost = false;  // the line after "calls=" is the call's inclusive cost
    std::string callee;
    unsigned long long total = 0;
    unsigned long long allocations = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        char c = line[0];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*') {
            if (callCost) {
                callCost = false;
                continue;
            }
            if (Names(object, wanted)) {
                unsigned long long cost = Cost(line, positions);
                total += cost;
                byFunction[function] += cost;
            }
            continue;
        }
        callCost = line.compare(0, 6, "calls=") == 0;
        if (callCost && Names(object, wanted) && Allocates(callee)) {
            allocations += std::strtoull(line.c_str() + 6, nullptr, 10);
        }
        if (line.compare(0, 10, "positions:") == 0) {
            positions = 0;
            for (size_t at = 10; (at = line.find_first_not_of(' ', at)) != std::string::npos; at = line.find(' ', at)) {
                ++positions;
            }
        } else if (line.compare(0, 3, "ob=") == 0) {
            object = Name(line.substr(3), objects);
            if (Names(object, wanted)) seen = true;
        } else if (line.compare(0, 3, "fn=") == 0) {
            function = Name(line.substr(3), functions);
        } else if (line.compare(0, 4, "cob=") == 0) {
            Name(line.substr(4), objects);
        } else if (line.compare(0, 4, "cfn=") == 0) {
            callee = Name(line.substr(4), functions);
        }
    }
    if (!seen) {
        std::fprintf(stderr, "callgrind_object_cost: %s names no object named %s\n", argv[1], wanted.c_str());
        return 1;
    }
    std::printf("%llu %llu\n", total, allocations);
    if (top > 0) {
        std::vector<std::pair<unsigned long long, std::string>> sorted;
        for (const auto& entry : byFunction) sorted.emplace_back(entry.second, entry.first);
        std::sort(sorted.rbegin(), sorted.rend());
        for (int i = 0; i < top && i < static_cast<int>(sorted.size()); ++i) {
            std::printf("%12llu  %s\n", sorted[i].first, sorted[i].second.c_str());
        }
    }
    return 0;
}
