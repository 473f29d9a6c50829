// The error value of the build layer: construction, text and the first positioned member.
#include "driver/errors.h"

#include <utility>

namespace kiv::driver {

Error::Error(const msg::Error& e) : kind_(Plain), plain_(e) {}

Error::Error(const kv::Error& e) : kind_(At), at_(e) {}

// A single error becomes At rather than a list of one, so a Joined value built here has at least
// two members.
Error::Error(const kv::Errors& es) {
  if (es.empty()) return;
  if (es.size() == 1) {
    kind_ = At;
    at_ = es[0];
    return;
  }
  kind_ = Joined;
  for (const kv::Error& e : es) list_.push_back(Error(e));
}

Error Error::plain(std::string text) { return Error(msg::Error{std::move(text), nullptr}); }

Error Error::join(std::vector<Error> es) {
  std::vector<Error> kept;
  // Members that are no error are dropped first. A member that is itself Joined stays nested,
  // which text and firstPositioned handle by recursion.
  for (Error& e : es)
    if (e) kept.push_back(std::move(e));
  if (kept.empty()) return Error();
  if (kept.size() == 1) return std::move(kept[0]);
  Error j;
  j.kind_ = Joined;
  j.list_ = std::move(kept);
  return j;
}

std::string Error::text() const {
  switch (kind_) {
    case None: return "";
    case Plain: return plain_.text();
    case At: return at_.text();
    case Joined: break;
  }
  std::string out;
  for (size_t i = 0; i < list_.size(); i++) {
    if (i > 0) out += "\n";
    out += list_[i].text();
  }
  return out;
}

const kv::Error* Error::firstPositioned() const {
  if (kind_ == At) return &at_;
  // list_ is filled only for Joined, so None and Plain skip the loop and give null.
  for (const Error& e : list_)
    if (const kv::Error* p = e.firstPositioned()) return p;
  return nullptr;
}

std::string firstErrLine(const Error& err) {
  // Msg alone, without the path and position; p points into err and is used before err can go.
  if (const kv::Error* p = err.firstPositioned()) return p->Msg;
  return err.text();
}

}  // namespace kiv::driver
