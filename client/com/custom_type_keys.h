// The server's custom classes as the client records them for other programs under its
// settings key: "VNSUP\CustomTypes\Maps" maps each class (its name, each UTF-16 unit as four
// upper-case hexadecimal digits) to its number n (class code n + 32), and
// "VNSUP\CustomTypes\Classes\<server>\<class>" names each class's built-in base class as
// its default value. <server> is the server's URL up to its "vncgi/vn.py/".
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnclient::model {
class ServerModel;
}

namespace vnclient::com {

// Writes the keys of every custom class of the model and marks the classes registered:
// from then on items of custom classes answer their own code and their base class.
// The first registry error (the classes are then not marked).
LONG RegisterCustomTypes(const model::ServerModel& model);
// Whether this process's client has registered its custom classes.
bool CustomTypesRegistered();
// A new configuration of the client forgets the registration.
void ForgetCustomTypeRegistration();

}  // namespace vnclient::com
