#pragma once
// Symbolic links in shared folders: the chains a save through a link must tell apart. In a folder
// that is sticky and writable by all (as /tmp is), a link is followed only when it is the
// writer's own or the folder owner's; another user's link there may have been planted to turn
// the save onto one of the writer's files elsewhere. The owners are real other uids, given with
// lchown, so the cases need root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvane::testing {

inline constexpr uid_t NOBODY = 65534;       // another user, who may plant links in shared folders
inline constexpr uid_t FOLDER_OWNER = 4242;  // owns the folders made here; no process runs as it

enum class Owner { writer, other_user, folder_owner };

struct SharedLinkCase {
  const char* what;
  mode_t folder_mode;  // of the folder that holds the deciding link
  Owner folder;        // who owns that folder
  Owner link;          // who owns the deciding link
  bool second_hop;     // the deciding link is the second of the chain, the first being the writer's own
  bool followed;
};

inline std::vector<SharedLinkCase> shared_link_cases() {
  return {
      {"sticky shared folder, another user's link", 01777, Owner::folder_owner, Owner::other_user, false, false},
      {"sticky shared folder, the writer's link", 01777, Owner::folder_owner, Owner::writer, false, true},
      {"sticky shared folder, the folder owner's link", 01777, Owner::folder_owner, Owner::folder_owner, false, true},
      {"shared but not sticky, another user's link", 0777, Owner::folder_owner, Owner::other_user, false, true},
      {"sticky but not shared, another user's link", 01755, Owner::folder_owner, Owner::other_user, false, true},
      {"ordinary folder, another user's link", 0755, Owner::writer, Owner::other_user, false, true},
      {"ordinary folder, the writer's link", 0755, Owner::writer, Owner::writer, false, true},
      {"second hop: another user's link in a sticky shared folder", 01777, Owner::folder_owner, Owner::other_user,
       true, false},
      {"second hop: the folder owner's link in a sticky shared folder", 01777, Owner::folder_owner,
       Owner::folder_owner, true, true},
      {"second hop: another user's link in an ordinary folder", 0755, Owner::writer, Owner::other_user, true, true},
  };
}

inline uid_t uid_of(Owner owner) {
  switch (owner) {
    case Owner::writer:
      return ::geteuid();
    case Owner::other_user:
      return NOBODY;
    case Owner::folder_owner:
      return FOLDER_OWNER;
  }
  return ::geteuid();
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A chain of links that ends at a file of the writer's elsewhere.
struct PlantedChain {
  std::filesystem::path deciding_link;  // as the save names it when it refuses it
  std::filesystem::path victim;         // the writer's own file at the end of the chain
};

inline constexpr const char* VICTIM_TEXT = "the clerk's own file";

// Makes the chain at `at`, with everything else under `root` (one chain per `at` file name).
// First hop: `at` itself is the deciding link, and its folder gets the case's mode and owner.
// Second hop: `at` is the writer's link in its ordinary folder, leading to the deciding link in
// root/shared.
inline PlantedChain plant_chain(const std::filesystem::path& root, const std::filesystem::path& at,
                                const SharedLinkCase& c) {
  namespace fs = std::filesystem;
  const std::string name = at.filename().string();
  const fs::path victims = root / "victims";
  fs::create_directories(victims);
  const fs::path victim = victims / name;
  std::ofstream(victim, std::ios::binary) << VICTIM_TEXT;

  fs::path link = at;
  if (c.second_hop) {
    fs::create_directories(root / "shared");
    link = root / "shared" / ("planted-" + name);
    fs::create_symlink(link, at);
  }
  fs::create_symlink(victim, link);
  const fs::path folder = link.parent_path();
  if (::lchown(link.c_str(), uid_of(c.link), static_cast<gid_t>(-1)) != 0 ||
      ::chown(folder.c_str(), uid_of(c.folder), static_cast<gid_t>(-1)) != 0 ||
      ::chmod(folder.c_str(), c.folder_mode) != 0)
    return {};
  return {link, victim};
}

// What the save must leave as it was when it refuses the chain: the entries of every folder
// involved (no temporary file left, nothing renamed) and every link's text.
inline std::vector<std::string> chain_state(const std::vector<std::filesystem::path>& folders) {
  namespace fs = std::filesystem;
  std::vector<std::string> state;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code ec;
      auto target = fs::read_symlink(entry.path(), ec);
      state.push_back(entry.path().string() + (ec ? std::string() : " -> " + target.string()));
    }
  }
  std::sort(state.begin(), state.end());
  return state;
}

}  // namespace morvane::testing
