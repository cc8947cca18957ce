-- LÖVE 11 configuration of the GPU twin's benchmark: a small window
-- without vsync, only graphics, images and timing.
function love.conf(t)
  t.identity = "narvolen-gpu-bench"
  t.version = "11.0"
  t.window.width, t.window.height, t.window.vsync = 64, 64, 0
  for _, name in ipairs({ "audio", "sound", "joystick", "physics", "video", "touch" }) do
    t.modules[name] = false
  end
end
