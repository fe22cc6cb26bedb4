/*
 * Gives the fixed English text for a GroupError as a view of a string literal, which stays valid
 * for the whole run of the program.
 */
#include "core/group.hpp"

namespace core::group {

std::string_view message(GroupError error) {
  switch (error) {
    case GroupError::InvalidAddress:
      return "machine address is invalid";
    case GroupError::AddressScheme:
      return "machine address must use HTTP or HTTPS";
    case GroupError::AddressPath:
      return "machine address cannot contain a path";
    case GroupError::AddressNotPrivate:
      return "machine address must be on Tailscale or a private network";
    case GroupError::InvalidId:
      return "machine ID is invalid";
    case GroupError::InvalidName:
      return "machine name is invalid";
    case GroupError::InvalidKey:
      return "machine access key is invalid";
    case GroupError::GroupMismatch:
      return "the other Mac returned a different group";
  }
  // Reached only by a value that matches no case. Without a default label, compilers can warn when
  // a new enumerator lacks its text.
  return "machine group error";
}

}  // namespace core::group
