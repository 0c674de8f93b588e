/*
 * Reopens a finished HDF4 file for writing and adds the Vgroup tree of its swath. Four new Vgroups
 * are attached, three are nested under the first, and the field references are then listed in two
 * of them. Small owning wrappers release the ids on early returns, and the Vgroups must be
 * detached before the file is closed.
 */
#include "tools/quelmodis/sample_eos.h"

#include <hdf.h>

namespace quel::sample {
namespace {

// Closes the H and V interfaces on every path.
class VFile {
 public:
  // A failed Vstart undoes the Hopen, so id_ is either usable by the V calls or FAIL.
  explicit VFile(const std::string& path) : id_(Hopen(path.c_str(), DFACC_RDWR, 0)) {
    if (id_ != FAIL && Vstart(id_) == FAIL) {
      Hclose(id_);
      id_ = FAIL;
    }
  }
  ~VFile() { Close(); }
  VFile(const VFile&) = delete;
  VFile& operator=(const VFile&) = delete;
  int32 get() const { return id_; }
  bool ok() const { return id_ != FAIL; }
  // Hclose runs even when Vend fails. Clearing id_ makes the destructor's later call do nothing.
  bool Close() {
    if (id_ == FAIL) return false;
    const bool ended = Vend(id_) != FAIL;
    const bool closed = Hclose(id_) != FAIL;
    id_ = FAIL;
    return ended && closed;
  }

 private:
  int32 id_;
};

class VGroup {
 public:
  // Reference -1 asks Vattach for a new Vgroup.
  VGroup(int32 file, const std::string& name, const char* vclass)
      : id_(Vattach(file, -1, "w")) {
    if (id_ != FAIL && (Vsetname(id_, name.c_str()) == FAIL || Vsetclass(id_, vclass) == FAIL)) {
      Vdetach(id_);
      id_ = FAIL;
    }
  }
  ~VGroup() {
    if (id_ != FAIL) Vdetach(id_);
  }
  VGroup(const VGroup&) = delete;
  VGroup& operator=(const VGroup&) = delete;
  int32 get() const { return id_; }
  bool ok() const { return id_ != FAIL; }

 private:
  int32 id_;
};

bool AddAll(const VGroup& group, const std::vector<int32_t>& refs) {
  for (int32_t ref : refs) {
    // SD datasets are grouped under the NDG tag.
    if (Vaddtagref(group.get(), DFTAG_NDG, ref) == FAIL) return false;
  }
  return true;
}

}  // namespace

bool WriteSwathGroups(const std::string& path, const SwathGroups& swath, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " in " + path;
    return false;
  };
  VFile file(path);
  if (!file.ok()) return fail("cannot open the Vgroup interface");
  {
    VGroup top(file.get(), swath.name, "SWATH");
    // HDF-EOS finds the three by position: geolocation, data, attributes.
    VGroup geo(file.get(), "Geolocation Fields", "SWATH Vgroup");
    VGroup data(file.get(), "Data Fields", "SWATH Vgroup");
    VGroup attributes(file.get(), "Swath Attributes", "SWATH Vgroup");
    if (!top.ok() || !geo.ok() || !data.ok() || !attributes.ok())
      return fail("cannot create the swath Vgroups");
    if (Vinsert(top.get(), geo.get()) == FAIL || Vinsert(top.get(), data.get()) == FAIL ||
        Vinsert(top.get(), attributes.get()) == FAIL)
      return fail("cannot nest the swath Vgroups");
    if (!AddAll(geo, swath.geo_refs) || !AddAll(data, swath.data_refs))
      return fail("cannot list the swath fields");
  }
  // The block above has ended, so its Vgroups are detached, as Vend requires.
  if (!file.Close()) return fail("cannot close the Vgroup interface");
  return true;
}

}  // namespace quel::sample
