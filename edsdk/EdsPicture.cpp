#include "EdsPicture.h"

namespace edsdk {

Picture::~Picture() = default;

}  // namespace edsdk
