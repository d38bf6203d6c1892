/*
 * Turns an X25519 exchange into a 32-byte key and six words, and checks a message sealed under
 * that key. A pair is generated first, shared_with combines its private half with the peer's
 * public key, and derive hashes the result together with both public keys. The key from derive is
 * what proof_matches then needs. Nothing is kept between calls, and the one thing they share is
 * the constant word table.
 */
#include "pairing.hpp"

#include <sodium.h>

#include <cstdlib>

#include "aes_gcm.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_crypto/labels.hpp"

namespace nb_bridge {

namespace labels = nb_crypto::labels;
using nb_base::as_bytes;

// Position is meaning here: byte 0 gives "acorn", 16 gives "aspen" and 255 gives "zipper".
// Reordering or replacing a word makes the two ends show different words for the same secret. A
// surplus word fails to compile, but a missing one would leave an empty string at the end.
const std::array<std::string_view, 256> kWordTable = {
    "acorn",    "actor",   "adobe",   "agent",  "album",  "alley",    "amber",   "anchor",
    "angle",    "ankle",   "apple",   "apron",  "arch",   "arena",    "armor",   "arrow",
    "aspen",    "atlas",   "attic",   "autumn", "award",  "badge",    "bagel",   "baker",
    "bamboo",   "banjo",   "barn",    "basket", "beach",  "beacon",   "bean",    "bear",
    "beaver",   "berry",   "bike",    "birch",  "bison",  "blade",    "blanket", "blossom",
    "boat",     "bonnet",  "border",  "bottle", "bowl",   "branch",   "bread",   "breeze",
    "brick",    "bridge",  "brook",   "bucket", "bundle", "butter",   "button",  "cabin",
    "cactus",   "camel",   "candle",  "canoe",  "canyon", "carbon",   "carpet",  "carrot",
    "castle",   "cedar",   "cello",   "chalk",  "cherry", "chess",    "chimney", "circle",
    "citrus",   "clock",   "cloud",   "clover", "coast",  "cobalt",   "cocoa",   "comet",
    "copper",   "coral",   "cotton",  "cradle", "crane",  "crayon",   "cricket", "crown",
    "crystal",  "curtain", "daisy",   "delta",  "desert", "diamond",  "dolphin", "donkey",
    "dragon",   "drum",    "eagle",   "easel",  "echo",   "elbow",    "ember",   "engine",
    "falcon",   "feather", "fern",    "fiddle", "finch",  "flame",    "flute",   "forest",
    "fossil",   "fox",     "garden",  "garlic", "gecko",  "ginger",   "glacier", "globe",
    "goose",    "grape",   "gravel",  "guitar", "hammer", "harbor",   "harp",    "hazel",
    "helmet",   "heron",   "honey",   "hornet", "igloo",  "island",   "ivory",   "jacket",
    "jaguar",   "jasmine", "jelly",   "jungle", "kayak",  "kettle",   "kitten",  "koala",
    "ladder",   "lagoon",  "lantern", "lemon",  "lily",   "linen",    "lizard",  "lobster",
    "locket",   "lotus",   "magnet",  "mango",  "maple",  "marble",   "meadow",  "melon",
    "mirror",   "mitten",  "monkey",  "moose",  "mosaic", "muffin",   "nectar",  "needle",
    "nickel",   "noodle",  "nutmeg",  "oasis",  "ocean",  "olive",    "onion",   "orange",
    "orchid",   "otter",   "oyster",  "paddle", "palace", "panda",    "panther", "parrot",
    "peach",    "pebble",  "pelican", "pencil", "pepper", "piano",    "pickle",  "pigeon",
    "pillow",   "pine",    "planet",  "plum",   "pocket", "pony",     "poppy",   "potato",
    "puffin",   "pumpkin", "puzzle",  "quail",  "quartz", "quill",    "rabbit",  "radish",
    "raven",    "ribbon",  "river",   "robin",  "rocket", "rose",     "saddle",  "salmon",
    "sandal",   "scarf",   "shell",   "shovel", "silver", "sketch",   "sleigh",  "sparrow",
    "spider",   "spoon",   "spruce",  "squid",  "stable", "starfish", "summit",  "sunset",
    "swan",     "tablet",  "tiger",   "tomato", "topaz",  "torch",    "tulip",   "turtle",
    "umbrella", "valley",  "velvet",  "violin", "walnut", "walrus",   "wagon",   "whale",
    "willow",   "window",  "winter",  "wizard", "yacht",  "yarn",     "zebra",   "zipper",
};

// Both ends must pass the keys in the same roles: swapping browser and app changes the salt, and
// with it the key and all the words.
Pairing Pairing::derive(std::span<const std::uint8_t, 32> shared, PublicKey browser_public,
                        PublicKey app_public) {
  nb_base::Bytes salt_input(as_bytes(labels::kBridgePairingSalt).begin(),
                            as_bytes(labels::kBridgePairingSalt).end());
  salt_input.insert(salt_input.end(), browser_public.begin(), browser_public.end());
  // Each public key is exactly 32 bytes, so the joined input needs no separators or lengths to be
  // unambiguous.
  salt_input.insert(salt_input.end(), app_public.begin(), app_public.end());
  const auto salt = nb_base::sha256(salt_input);
  // One extracted secret feeds two expansions under different labels, so the words can be shown on
  // screen without giving away the key.
  const auto prk = nb_base::hkdf_extract(nb_base::HashAlg::sha256, salt, shared);
  const auto key =
      nb_base::hkdf_expand(nb_base::HashAlg::sha256, prk, as_bytes(labels::kBridgePairingKey), 32);
  const auto fingerprint = nb_base::hkdf_expand(nb_base::HashAlg::sha256, prk,
                                                as_bytes(labels::kBridgePairingFingerprint), 6);
  Pairing out;
  // The fixed-size span requires the 32 bytes asked of the expansion above; the two lengths must
  // change together.
  out.key = Key32(std::span<const std::uint8_t, 32>(key.data(), 32));
  // A byte cannot exceed 255, so the index stays within the table. Repeats are kept: bytes 0, 0,
  // 255 give "acorn", "acorn", "zipper".
  for (const std::uint8_t b : fingerprint)
    out.words.emplace_back(kWordTable[b]);
  return out;
}

// sodium_init may be called repeatedly and returns 1 when already done, so only a negative result
// is a failure; with no error to return, the process ends there.
X25519Pair X25519Pair::generate() {
  if (sodium_init() < 0) std::abort();
  X25519Pair pair;
  nb_base::random_bytes(pair.private_.span());
  // Plain random bytes serve as the private key because libsodium clamps the scalar during the
  // multiplication.
  crypto_scalarmult_base(pair.public_.data(), pair.private_.data());
  return pair;
}

// The result is the raw curve output, meant as input to derive and not as a key in itself.
std::optional<Key32> X25519Pair::shared_with(PublicKey peer) const {
  Key32 shared;
  // libsodium refuses a result of all zeros, which a low-order peer key gives.
  if (crypto_scalarmult(shared.data(), private_.data(), peer.data()) != 0) return std::nullopt;
  return shared;
}

bool proof_matches(std::span<const std::uint8_t, 32> key, std::string_view pairing_id,
                   nb_base::ByteView proof) {
  const auto opened =
      aes_gcm::open(key, kProofNonce, as_bytes(labels::kBridgePairingConfirm), proof);
  // The authentication check comes first, and only then is the plaintext read. Comparing the id
  // ties the proof to one pairing: a message sealed correctly over another id still fails.
  return opened && nb_base::constant_time_equal(*opened, as_bytes(pairing_id));
}

}  // namespace nb_bridge
