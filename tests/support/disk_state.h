// What an image folder holds on disk, for checks that compare the folder
// with the cache list and journal there (not with an engine's memory): the
// image files of the purity folders and their side files, and the records
// that the list with its journal replayed in order names.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/records.h"
#include "engine/engine.h"
#include "engine/state_format.h"
#include "support/read_file.h"

namespace diskstate {

// The side file of an image, folded: its extension replaced, so abc.jpg and
// abc.png share abc.vprop.
inline std::string SideFileOf(const std::string& image) {
    std::filesystem::path p(image);
    p.replace_extension(".vprop");
    return FoldPathCase(p.string());
}

// A side file as the engine finishes it: UTF-16LE with its mark, the
// description switched on and the text key (the last one written) ended.
inline bool SideFileIsWhole(const std::string& path) {
    std::string bytes;
    if (!ReadFileBytes(path, &bytes)) return false;
    auto utf16 = [](const char* ascii) {
        std::string out;
        for (; *ascii; ++ascii) {
            out += *ascii;
            out += '\0';
        }
        return out;
    };
    const size_t n = bytes.size();
    return bytes.compare(0, 2, "\xFF\xFE") == 0 && bytes.find(utf16("[Enable]\r\nDescription=1\r\n")) == 2 &&
           bytes.find(utf16("\r\n[Description]\r\nText=")) != std::string::npos && n >= 4 &&
           bytes.compare(n - 4, 4, utf16("\r\n")) == 0;
}

// Whether the run that made the folder had side files switched on.
enum class SideFiles { kOff, kOn };

struct Folder {
    std::map<std::string, std::string> images;   // folded path -> path: image files in sub-folders
    std::map<std::string, std::string> sides;    // folded path -> path: side files (".vprop")
    std::map<std::string, std::string> records;  // folded path -> path: list, then journal in order
    std::vector<std::string> temps;              // "__t" files anywhere
    bool listRead = false;                       // a list with a known header was there
    int journalSkipped = 0;                      // journal lines left out (cut)
};

// Reads the folder's files and its state files. The journal is applied entry
// by entry as written ("+" adds, "-" removes): at a moment when no file
// operation is under way, that is exactly what the folder must hold.
inline Folder Read(const std::string& folder) {
    Folder out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string p = it->path().string();
        const std::string ext = it->path().extension().string();
        if (ext == ".__t") {
            out.temps.push_back(p);
            continue;
        }
        if (ext == ".vprop") {
            out.sides[FoldPathCase(p)] = p;
            continue;
        }
        if (it.depth() == 0) continue;  // state files
        out.images[FoldPathCase(p)] = p;
    }
    std::string dir = folder;
    AddBackslash(dir);
    const CFolderGate gate(folder);
    std::string bytes;
    if (ReadFileBytes(dir + statefmt::kListName, &bytes)) {
        statefmt::DecodedList list;
        statefmt::DecodeList(bytes.data(), bytes.size(), gate, &list);
        out.listRead = list.version != 0;
        for (const CFileData& d : list.records) out.records[FoldPathCase(d.Path)] = d.Path;
    }
    if (ReadFileBytes(dir + statefmt::kJournalName, &bytes)) {
        std::vector<statefmt::JournalEntry> entries;
        statefmt::DecodeJournal(bytes.data(), bytes.size(), &entries, &out.journalSkipped);
        for (const statefmt::JournalEntry& e : entries) {
            if (e.op == '+')
                out.records[FoldPathCase(e.record.Path)] = e.record.Path;
            else
                out.records.erase(FoldPathCase(e.record.Path));
        }
    }
    return out;
}

// Empty when the files and the records on disk agree; else the first
// difference (an orphan: a file no record names; a ghost: a record without
// its file; a temporary file left; a side file without its image, which
// nothing would ever delete). With side files on, every image a record
// names has its whole side file too: at a moment when no file operation is
// under way, none is between its image and its side file.
inline std::string Disagreement(const Folder& f, SideFiles sideFiles = SideFiles::kOff) {
    if (!f.temps.empty()) return "temporary file left: " + f.temps.front();
    for (const auto& image : f.images)
        if (!f.records.count(image.first))
            return "orphan (a file the list and journal on disk do not name): " + image.second;
    for (const auto& record : f.records)
        if (!f.images.count(record.first))
            return "ghost (a record on disk without its file): " + record.second;
    std::map<std::string, std::string> used;  // folded side file -> an image using it
    for (const auto& image : f.images) used[SideFileOf(image.second)] = image.second;
    for (const auto& side : f.sides)
        if (!used.count(side.first)) return "side file without its image: " + side.second;
    if (sideFiles == SideFiles::kOn)
        for (const auto& image : f.images) {
            const auto side = f.sides.find(SideFileOf(image.second));
            if (side == f.sides.end()) return "image without its side file: " + image.second;
            if (!SideFileIsWhole(side->second)) return "side file not whole: " + side->second;
        }
    return std::string();
}

}  // namespace diskstate
