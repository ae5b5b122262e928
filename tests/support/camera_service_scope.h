#pragma once
// A camera service of the test's own in place of the program's one, which comes back when
// the scope ends.

#include "render/camera/gs_camera.h"

#include <memory>

namespace testsupport {

class CameraServiceScope {
public:
    CameraServiceScope() : saved(gpCamera)
    {
        gpCamera = nullptr;
        service = std::make_unique<GSCamera>();
    }
    ~CameraServiceScope()
    {
        service.reset();
        gpCamera = saved;
    }
    CameraServiceScope(const CameraServiceScope&) = delete;
    CameraServiceScope& operator=(const CameraServiceScope&) = delete;

    GSCamera* get() const { return service.get(); }
    GSCamera* operator->() const { return service.get(); }
    GSCamera& operator*() const { return *service; }

private:
    GSCamera* saved = nullptr;
    std::unique_ptr<GSCamera> service;
};

} // namespace testsupport
