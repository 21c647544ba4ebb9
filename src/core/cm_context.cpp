#include "core/cm_context.h"

namespace cm {

CmContext& CmContext::instance() {
  static CmContext* context = new CmContext();  // never destroyed
  return *context;
}

}  // namespace cm
