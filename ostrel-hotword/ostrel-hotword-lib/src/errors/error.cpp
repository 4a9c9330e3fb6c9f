/*
 * Renders an Error and its whole cause chain as text, one line per error, outermost first.
 */
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel {

std::string Error::Pretty() const {
  std::string text = message_;
  text += '\n';
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += " -> caused by: ";
    text += c->message();
    text += '\n';
  }
  return text;
}

}  // namespace ostrel
