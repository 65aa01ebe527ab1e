// The parameter operations' boxes and the parameter window's close, as the
// remote protocol's parameter units ask for them.

#include "wiring/install_remote.h"

#include "core/remote/remote_parameters.h"

#include <QWidget>

#include "parameters/param_form.h"
#include "platform/ui/dialog_service.h"

void InstallRemoteParameterWindows() {
  RemoteParameterView& view = RemoteParameterViewHooks();
  view.ConfirmWarning = [](const std::string& text, const std::string& caption) {
    ui::MessageRequest request;
    request.caption = caption;
    request.text = text;
    request.icon = ui::MsgIcon::Warning;
    request.buttons = ui::Ok | ui::Cancel;
    request.defaultButton = ui::Cancel;
    return ui::Ask(request) == ui::Ok;
  };
  view.CloseParameterWindow = [] {
    if (QWidget* window = ParamForm) window->close();
  };
}

void UninstallRemoteParameterWindows() { RemoteParameterViewHooks() = RemoteParameterView{}; }
