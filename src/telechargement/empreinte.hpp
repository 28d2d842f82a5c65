#pragma once
// SHA-256 digests of files as 64 lowercase hexadecimal digits, taken from a
// whole file or from the blocks on their way to it, and the marker that
// vouches for a checked file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "commun/systeme.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace zelto {

// Reads the whole file once, 64 KiB at a time through one buffer.
std::expected<std::string, std::string> empreinte_fichier(const std::filesystem::path& chemin);

// The running SHA-256 of a file's first `octets()` bytes, taken when its
// download stopped: the download that resumes that file in the same session
// continues from it instead of reading those bytes again.
class EmpreinteSuspendue {
 public:
  std::uint64_t octets() const { return octets_; }

 private:
  friend class EmpreinteAuFil;
  struct Liberer {
    void operator()(::evp_md_ctx_st* contexte) const;
  };
  std::unique_ptr<::evp_md_ctx_st, Liberer> contexte_;
  std::uint64_t octets_ = 0;
};

// The SHA-256 of a file as it is written, taken from the blocks on their way
// to it, so that the finished file is never read again. A thread of its own
// hashes the blocks in order while the next ones arrive; they go back and
// forth through a fixed set of buffers, so memory stays the same whatever the
// file's length. Used from one thread, the one that writes the file.
class EmpreinteAuFil {
 public:
  // `lecture`, when valid, is the file open for reading: its
  // first `deja_ecrits` bytes, there before the first block, are hashed from
  // it first, and a block that comes while every buffer still waits for the
  // hashing is left to be read back from it rather than holding the transfer
  // up. Without it the file starts empty and such a block waits for a buffer.
  explicit EmpreinteAuFil(std::size_t taille_bloc, Descripteur lecture = Descripteur(), std::uint64_t deja_ecrits = 0);
  // Continues a suspended digest: the file already holds its bytes, none of
  // which is read.
  EmpreinteAuFil(std::size_t taille_bloc, EmpreinteSuspendue reprise);
  ~EmpreinteAuFil();  // drops whatever is not hashed yet
  EmpreinteAuFil(const EmpreinteAuFil&) = delete;
  EmpreinteAuFil& operator=(const EmpreinteAuFil&) = delete;

  // Where to receive the next block: `taille_bloc` bytes.
  std::span<char> tampon();

  // The first `taille` bytes of `tampon()` have just been written at the end
  // of the file. False once the hashing has failed; `terminer` tells why.
  bool confier(std::size_t taille);

  // Waits for every byte to be hashed: the digest text, or "Lecture
  // interrompue : …" when reading the file failed. Called once.
  std::expected<std::string, std::string> terminer();

  // Instead of `terminer`, for a file left unfinished: waits for the bytes
  // written to be hashed and gives the digest's state after them. Nothing
  // when hashing failed, or when it lags so far behind (a resumed beginning
  // still being read) that waiting would hold the stop up; the file is then
  // read again if it is resumed.
  std::optional<EmpreinteSuspendue> suspendre();

  // False when the file held fewer bytes than it was said to: the digest
  // then describes no file, and the file must be read again as a whole.
  bool fidele() const;

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

// Writes a marker file (verified model, installed engine): the digest, no
// newline, replacing any earlier content. The error is "Marque non écrite : …".
std::expected<void, std::string> ecrire_marque(const std::filesystem::path& chemin, std::string_view empreinte);

}  // namespace zelto
