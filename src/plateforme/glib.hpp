#pragma once
// Ownership of GLib objects, strings and errors. The helper names say what the
// C function handed over: `reprendre` takes a reference given to us (transfer
// full), `retenir` adds our own to one we were only lent (transfer none, or a
// floating reference, which it sinks).
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

// Xlib's own header would bring its macros (None, Bool, Status…) to every
// file that owns a GLib value: its display and closing function alone.
struct _XDisplay;
extern "C" int XCloseDisplay(_XDisplay*);

namespace zelto {

template <auto F>
struct Liberer {
  void operator()(auto* p) const noexcept {
    if (p) F(p);
  }
};

template <class T>
using RefG = std::unique_ptr<T, Liberer<&g_object_unref>>;

template <class T>
RefG<T> reprendre(T* p) {
  return RefG<T>(p);
}

template <class T>
RefG<T> retenir(T* p) {
  if (p) g_object_ref_sink(p);
  return RefG<T>(p);
}

// Any GLib value freed by one function: ChaineG for gchar*, and the like.
template <class T, auto F>
using PossedeG = std::unique_ptr<T, Liberer<F>>;
using ChaineG = PossedeG<gchar, &g_free>;
using OctetsG = PossedeG<GBytes, &g_bytes_unref>;
using SourceG = PossedeG<GSource, &g_source_unref>;
using VariantG = PossedeG<GVariant, &g_variant_unref>;
using NoeudDBusG = PossedeG<GDBusNodeInfo, &g_dbus_node_info_unref>;
using BoucleG = PossedeG<GMainLoop, &g_main_loop_unref>;
// A connection to an X server of our own (not GDK's).
using AffichageX = std::unique_ptr<_XDisplay, Liberer<&XCloseDisplay>>;

// A GError out-parameter that frees what it receives.
class ErreurG {
 public:
  ErreurG() = default;
  ErreurG(const ErreurG&) = delete;
  ErreurG& operator=(const ErreurG&) = delete;
  ~ErreurG() { g_clear_error(&e_); }

  operator GError**() noexcept { return &e_; }
  GError* get() const noexcept { return e_; }
  explicit operator bool() const noexcept { return e_ != nullptr; }
  // The message, or `autrement` when no error was set.
  std::string message(const char* autrement = "raison inconnue") const { return e_ ? e_->message : autrement; }

 private:
  GError* e_ = nullptr;
};

}  // namespace zelto
