#pragma once
// Atoms by name. Header-only and libxcb alone: the launcher, which links nothing else, uses it.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

// The atoms named `names`, asked for all at once and then read: one wait for the server.
// XCB_ATOM_NONE where there is no answer, or, with onlyIfExists, where no client made it yet.
inline void internAtoms(xcb_connection_t* c, const char* const* names, xcb_atom_t* atoms, int count,
                        bool onlyIfExists = false) {
  constexpr int kBatch = 16;
  for (int first = 0; first < count; first += kBatch) {
    const int n = count - first < kBatch ? count - first : kBatch;
    xcb_intern_atom_cookie_t cookies[kBatch];
    for (int i = 0; i < n; ++i)
      cookies[i] = xcb_intern_atom(c, onlyIfExists, uint16_t(std::strlen(names[first + i])), names[first + i]);
    for (int i = 0; i < n; ++i) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookies[i], nullptr);
      atoms[first + i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
      std::free(r);
    }
  }
}

inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false) {
  xcb_atom_t atom = XCB_ATOM_NONE;
  internAtoms(c, &name, &atom, 1, onlyIfExists);
  return atom;
}

}  // namespace platform::x11
