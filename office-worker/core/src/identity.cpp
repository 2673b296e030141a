#include "varno_office/identity.hpp"
