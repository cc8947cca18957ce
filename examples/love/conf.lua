-- LÖVE 11 configuration of the Narvolen example.
function love.conf(t)
  t.identity = "narvolen-example"
  t.version = "11.0"
  t.window.title = "Narvolen"
  t.window.width = 800
  t.window.height = 600
  t.window.vsync = 1
  -- Only graphics, images, input and timing are used.
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.video = false
  t.modules.touch = false
end
