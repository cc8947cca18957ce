-- LÖVE 11 configuration of the GPU twin's test: a small hidden window.
function love.conf(t)
  t.identity = "narvolen-gpu-test"
  t.version = "11.0"
  t.window.width = 64
  t.window.height = 64
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.video = false
  t.modules.touch = false
end
