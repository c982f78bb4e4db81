/*
 * Renders the 3D graph map with OpenGL inside an ImGui window. graph3d_paint_callback queues a
 * frame and adds paint_pending to the draw list; when ImGui renders that list, the callback saves
 * GL state, has prepare draw the frame into an offscreen target, has paint copy the result into
 * the window, and restores the state. The pipelines live in UiMemory behind a shared pointer,
 * built at start-up and again at the next paint if they were released. Creation, drawing and
 * destruction all need the GL context current.
 */
#include "app/map/scene/gpu3d.hpp"

// Has to be defined before the GL headers are included, since it is what makes them declare the
// newer GL functions called directly below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "assets/graph3d_glsl.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

// True once the start-up build has succeeded, false again when a later rebuild fails. Being
// atomic, it can be read from another thread without a lock.
std::atomic<bool> graph3d_available = false;
std::atomic<std::uint8_t> graph3d_owner = 0;

namespace {

// Where a failure of the first build is told.
constexpr std::string_view startup_target = "tarvelin_app::startup";

// [SECTION] Programs

Result<GLuint> compile_stage(GLenum type, std::string_view stage) {
  // All stages come from one shared GLSL text, and the define selects the part to compile. The
  // version directive has to come first, and the line directive restarts the numbering so that
  // line numbers in an error log match the shared text.
  const std::string source = "#version 330 core\n#define " + std::string(stage) + " 1\n#line 1\n" +
                             std::string(asset_graph3d_glsl());
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  // A null length array means the text is read up to its terminating NUL. GL copies it, so source
  // need not outlive the call.
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // At least one byte is kept, so the log is a valid empty string when the driver reports no text.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  glDeleteShader(shader);
  return fail("the 3D map shader " + std::string(stage) + " did not compile: " + log.c_str());
}

// On success the caller owns the program. Each failure path first deletes the GL objects made up
// to that point, so an error leaves nothing behind.
Result<GLuint> link_program(std::string_view vertex, std::string_view fragment) {
  auto vs = compile_stage(GL_VERTEX_SHADER, vertex);
  if (!vs) return fail(vs.error());
  auto fs = compile_stage(GL_FRAGMENT_SHADER, fragment);
  if (!fs) {
    glDeleteShader(*vs);
    return fail(fs.error());
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  // The program keeps what it needs; the stages are released once linked.
  glDetachShader(program, *vs);
  glDetachShader(program, *fs);
  // Deleting a shader that is still attached merely flags it, which is why both are detached
  // first.
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    glDeleteProgram(program);
    return fail("the 3D map programs did not link: " + std::string(log.c_str()));
  }
  // Block binding 0 pairs with the glBindBufferBase call in prepare. A program that makes no use
  // of the block reports GL_INVALID_INDEX and is left alone.
  const GLuint block = glGetUniformBlockIndex(program, "Globals");
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
  const GLint texture = glGetUniformLocation(program, "frame_tex");
  if (texture >= 0) {
    // glUniform1i writes to the program in use, so this one is made current for the call. The
    // value 0 names the texture unit on which paint binds the colour texture.
    glUseProgram(program);
    glUniform1i(texture, 0);
    glUseProgram(0);
  }
  return program;
}

// [SECTION] GL state around the callback

// What the picture changes beyond what ImGui's reset puts back.
struct SavedState {
  // Draw and read bindings are kept apart because binding GL_FRAMEBUFFER, as prepare does,
  // replaces both.
  GLint draw_framebuffer = 0, read_framebuffer = 0;
  GLint viewport[4]{}, scissor[4]{};
  GLboolean scissor_test = GL_FALSE, depth_test = GL_FALSE, blend = GL_FALSE;
  GLboolean cull = GL_FALSE, stencil = GL_FALSE, depth_mask = GL_TRUE;
  GLint depth_func = GL_LESS;
  GLfloat clear_colour[4]{};
  GLfloat clear_depth = 1.0f;
  GLint program = 0, vao = 0, array_buffer = 0, uniform_buffer = 0;
  GLint active_texture = GL_TEXTURE0, texture = 0, sampler = 0;
  GLint blend_src_rgb = 0, blend_dst_rgb = 0, blend_src_alpha = 0, blend_dst_alpha = 0;
  GLint blend_eq_rgb = 0, blend_eq_alpha = 0;

  SavedState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    scissor_test = glIsEnabled(GL_SCISSOR_TEST);
    depth_test = glIsEnabled(GL_DEPTH_TEST);
    blend = glIsEnabled(GL_BLEND);
    cull = glIsEnabled(GL_CULL_FACE);
    stencil = glIsEnabled(GL_STENCIL_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniform_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
    // The texture and sampler queries answer for the active unit, so unit 0 is selected once the
    // old unit is noted. It stays selected, which makes the texture bind in ensure_targets land on
    // the unit that restore puts back.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_alpha);
  }

  static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }

  void restore() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    set(GL_SCISSOR_TEST, scissor_test);
    set(GL_DEPTH_TEST, depth_test);
    set(GL_BLEND, blend);
    set(GL_CULL_FACE, cull);
    set(GL_STENCIL_TEST, stencil);
    glDepthMask(depth_mask);
    glDepthFunc(static_cast<GLenum>(depth_func));
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    glClearDepth(clear_depth);
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vao));
    // The array buffer binding is not part of a vertex array's state, so restoring the vertex
    // array would not bring it back.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniform_buffer));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glBindSampler(0, static_cast<GLuint>(sampler));
    // Comes after the unit 0 bindings, which would otherwise go to whichever unit the caller had
    // active.
    glActiveTexture(static_cast<GLenum>(active_texture));
    glBlendEquationSeparate(static_cast<GLenum>(blend_eq_rgb), static_cast<GLenum>(blend_eq_alpha));
    glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb), static_cast<GLenum>(blend_dst_rgb),
                        static_cast<GLenum>(blend_src_alpha), static_cast<GLenum>(blend_dst_alpha));
  }
};

void float_attribute(GLuint location, GLint count, GLsizei stride, std::size_t offset,
                     GLuint divisor) {
  // The attribute is recorded in the bound vertex array and reads from the buffer now on
  // GL_ARRAY_BUFFER, so both must be bound before the call. Divisor 0 advances per vertex, 1 per
  // instance.
  glEnableVertexAttribArray(location);
  glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offset));
  glVertexAttribDivisor(location, divisor);
}

bool srgb_target() {
  if (!glIsEnabled(GL_FRAMEBUFFER_SRGB)) return false;
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  GLint encoding = GL_LINEAR;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER,
                                        framebuffer == 0 ? GL_BACK_LEFT : GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
  return encoding == GL_SRGB;
}

}  // namespace

// [SECTION] Creation

Result<std::unique_ptr<Graph3dPipelines>> Graph3dPipelines::create() {
  // Each early return below destroys this object, and the destructor then deletes whatever had
  // been made by that point.
  std::unique_ptr<Graph3dPipelines> out(new Graph3dPipelines());
  Graph3dPipelines& p = *out;
  auto sphere = link_program("STAGE_VS_SPHERE", "STAGE_FS_SPHERE");
  if (!sphere) return fail(sphere.error());
  p.sphere_program_ = *sphere;
  auto box = link_program("STAGE_VS_BOX", "STAGE_FS_BOX");
  if (!box) return fail(box.error());
  p.box_program_ = *box;
  auto line = link_program("STAGE_VS_LINE", "STAGE_FS_LINE");
  if (!line) return fail(line.error());
  p.line_program_ = *line;
  auto gamma = link_program("STAGE_VS_BLIT", "STAGE_FS_BLIT_GAMMA");
  if (!gamma) return fail(gamma.error());
  p.blit_gamma_ = *gamma;
  auto linear = link_program("STAGE_VS_BLIT", "STAGE_FS_BLIT_LINEAR");
  if (!linear) return fail(linear.error());
  p.blit_linear_ = *linear;

  // Creation can run in the middle of a frame from graph3d_paint_callback, where no SavedState is
  // in force, so the old uniform buffer binding is put back by hand.
  GLint previous_uniform = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous_uniform);
  glGenBuffers(1, &p.globals_);
  glBindBuffer(GL_UNIFORM_BUFFER, p.globals_);
  // Reserves storage without contents; prepare fills it for each frame before drawing.
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Globals), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous_uniform));

  glGenVertexArrays(1, &p.sphere_vao_);
  glGenVertexArrays(1, &p.box_vao_);
  glGenVertexArrays(1, &p.line_vao_);
  // The blit reads no vertex attributes, but a core profile still needs a vertex array bound in
  // order to draw.
  glGenVertexArrays(1, &p.blit_vao_);

  glGenSamplers(1, &p.sampler_);
  // A bound sampler overrides the texture's own settings. Clamping keeps linear filtering at one
  // edge from mixing in texels of the opposite edge.
  glSamplerParameteri(p.sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(p.sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(p.sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  // The target has one level, so linear within it is all the mip rule asks.
  glSamplerParameteri(p.sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(p.sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameterf(p.sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(p.sampler_, GL_TEXTURE_MAX_LOD, 32.0f);

  GLint max_texture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  // The largest side prepare may give the offscreen target; 4096 stands in when the query yields
  // nothing usable.
  p.max_texture_ = max_texture > 0 ? max_texture : 4096;
  // GL calls do not report failure themselves, so the recorded error is read once after the whole
  // group.
  if (GLenum error = glGetError(); error != GL_NO_ERROR) {
    return fail("the 3D map's GPU objects could not be made (GL error " + std::to_string(error) +
                ")");
  }
  return out;
}

Graph3dPipelines::~Graph3dPipelines() {
  // Names that are 0 were never made and are skipped, so a half-built object from create is
  // released the same way as a complete one.
  for (GLuint program : {sphere_program_, box_program_, line_program_, blit_gamma_, blit_linear_}) {
    if (program) glDeleteProgram(program);
  }
  for (GLuint buffer : {globals_, spheres_.buffer, boxes_.buffer, lines_.buffer}) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
  for (GLuint vao : {sphere_vao_, box_vao_, line_vao_, blit_vao_}) {
    if (vao) glDeleteVertexArrays(1, &vao);
  }
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (target_.framebuffer) glDeleteFramebuffers(1, &target_.framebuffer);
  if (target_.colour) glDeleteTextures(1, &target_.colour);
  if (target_.depth) glDeleteRenderbuffers(1, &target_.depth);
}

// [SECTION] Offscreen render

void Graph3dPipelines::write_vertex_buffer(Slot& slot, const std::vector<float>& floats) {
  const std::size_t bytes = floats.size() * sizeof(float);
  // A slot without a buffer counts as capacity 0, whatever its capacity field holds.
  const std::size_t capacity = vertex_buffer_capacity(slot.buffer ? slot.capacity : 0, bytes);
  // Storage is made anew only when the capacity changes; otherwise the same buffer is overwritten
  // from its start. A new buffer may have another name, so prepare sets up the attributes again at
  // each draw.
  if (!slot.buffer || capacity != slot.capacity) {
    if (slot.buffer) glDeleteBuffers(1, &slot.buffer);
    glGenBuffers(1, &slot.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, slot.buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity), nullptr, GL_DYNAMIC_DRAW);
    slot.capacity = capacity;
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, slot.buffer);
  }
  // An empty list uploads nothing and may leave old bytes in the buffer. They are not drawn,
  // because prepare takes its counts from the frame's lists.
  if (bytes > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), floats.data());
}

void Graph3dPipelines::ensure_targets(std::uint32_t width, std::uint32_t height) {
  // Frames of an unchanged size reuse the target; any other size replaces the texture, the depth
  // buffer and the framebuffer together.
  if (target_.framebuffer && target_.width == width && target_.height == height) return;
  if (target_.framebuffer) glDeleteFramebuffers(1, &target_.framebuffer);
  if (target_.colour) glDeleteTextures(1, &target_.colour);
  if (target_.depth) glDeleteRenderbuffers(1, &target_.depth);
  const auto w = static_cast<GLsizei>(width);
  const auto h = static_cast<GLsizei>(height);
  glGenTextures(1, &target_.colour);
  glBindTexture(GL_TEXTURE_2D, target_.colour);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Declares level 0 to be the last one, so the texture is complete without a mip chain.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenRenderbuffers(1, &target_.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, target_.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, w, h);
  glGenFramebuffers(1, &target_.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_.colour, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target_.depth);
  target_.width = width;
  target_.height = height;
  // Counts the times the target was made, so it stays the same while the size does.
  ++target_.generation;
}

void Graph3dPipelines::prepare(const Graph3dFrame& frame) {
  // Draws the frame into the offscreen target and leaves that framebuffer bound, so the caller
  // must bind its own again before calling paint.
  const auto limit = static_cast<std::uint32_t>(max_texture_);
  ensure_targets(target_side(frame.width, limit), target_side(frame.height, limit));

  glBindBuffer(GL_UNIFORM_BUFFER, globals_);
  // The bytes are copied as they lie in memory, so the layout of Globals has to agree with the
  // block the shaders declare.
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Globals), &frame.globals);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, globals_);
  write_vertex_buffer(spheres_, frame.spheres);
  write_vertex_buffer(boxes_, frame.boxes);
  write_vertex_buffer(lines_, frame.lines);

  glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(target_.width), static_cast<GLsizei>(target_.height));
  // The scissor test limits glClear as well as drawing. Left on from the window's clip rectangle,
  // it would keep old pixels in part of the target.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // Colour and depth masks apply to glClear too, so both are opened before the clear below.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(frame.background[0], frame.background[1], frame.background[2], 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);

  // The lists are flat floats, so dividing by the floats per record gives the counts; an
  // incomplete record at the end is dropped.
  const auto line_vertices = static_cast<GLsizei>(frame.lines.size() / line_vertex_floats);
  const auto boxes = static_cast<GLsizei>(frame.boxes.size() / box_floats);
  const auto spheres = static_cast<GLsizei>(frame.spheres.size() / sphere_floats);
  // Lines first and without depth writes: boxes and spheres cover them.
  if (line_vertices > 0) {
    glUseProgram(line_program_);
    glBindVertexArray(line_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, lines_.buffer);
    float_attribute(0, 3, sizeof(LineVertex), offsetof(LineVertex, pos), 0);
    float_attribute(1, 4, sizeof(LineVertex), offsetof(LineVertex, colour), 0);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Alpha has its own factors so that the picture stays opaque: a line of alpha 0.5 over the
    // background's 1 gives 0.5 + 1 * (1 - 0.5) = 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_LINES, 0, line_vertices);
  }
  // Stands outside the branch because ImGui draws with blending on, and a frame without lines
  // would otherwise carry that into the boxes.
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  if (boxes > 0) {
    glUseProgram(box_program_);
    glBindVertexArray(box_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, boxes_.buffer);
    float_attribute(0, 4, sizeof(BoxInstance), offsetof(BoxInstance, centre), 1);
    float_attribute(1, 4, sizeof(BoxInstance), offsetof(BoxInstance, half), 1);
    float_attribute(2, 4, sizeof(BoxInstance), offsetof(BoxInstance, colour), 1);
    // 36 vertices make 12 triangles, two for each of the six faces. The attributes advance per
    // instance, so within one box just the vertex number tells the corners apart.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 36, boxes);
  }
  if (spheres > 0) {
    glUseProgram(sphere_program_);
    glBindVertexArray(sphere_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, spheres_.buffer);
    float_attribute(0, 4, sizeof(SphereInstance), offsetof(SphereInstance, centre_radius), 1);
    float_attribute(1, 4, sizeof(SphereInstance), offsetof(SphereInstance, colour), 1);
    // Two triangles per sphere rather than a mesh; as with the boxes, the vertex number is all
    // that differs within an instance.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, spheres);
  }
}

void Graph3dPipelines::paint() {
  // There is nothing to copy until prepare has made a target.
  if (!target_.framebuffer) return;
  // The copy has to replace the pixels under it: a depth test would compare it with the window's
  // own depth, and blending would mix it with what is there.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDepthMask(GL_FALSE);
  glUseProgram(srgb_target() ? blit_linear_ : blit_gamma_);
  glBindVertexArray(blit_vao_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, target_.colour);
  glBindSampler(0, sampler_);
  // No attributes are set up for this vertex array, so the three corners come from the vertex
  // number alone.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindSampler(0, 0);
}

// [SECTION] Paint callback

Graph3dPipelines::Pending& Graph3dPipelines::queue(ImVec2 min, ImVec2 max, Graph3dFrame frame) {
  const int now = ImGui::GetFrameCount();
  // Draw lists of earlier frames are never rendered again.
  std::erase_if(pending_, [now](const auto& entry) { return entry->imgui_frame != now; });
  // ImGui keeps the address of the entry until it renders. Holding each entry by unique_ptr keeps
  // that address valid when the vector grows as a second map is queued in the same frame.
  pending_.push_back(std::make_unique<Pending>(Pending{this, min, max, std::move(frame), now}));
  // Set when a frame is queued, before GL has drawn any of it.
  drawn_ = true;
  return *pending_.back();
}

namespace {

// Runs while ImGui renders its draw lists, later than the call that queued the entry, and works in
// framebuffer pixels.
void paint_pending(const ImDrawList*, const ImDrawCmd* command) {
  auto* entry = static_cast<Graph3dPipelines::Pending*>(command->UserCallbackData);
  if (!entry || !entry->owner) return;
  ImVec2 origin(0, 0);
  ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  ImVec2 display = ImGui::GetIO().DisplaySize;
  // Valid draw data takes precedence over the io values because it also gives the display's
  // origin, which need not be zero.
  if (const ImDrawData* data = ImGui::GetDrawData(); data && data->Valid) {
    origin = data->DisplayPos;
    scale = data->FramebufferScale;
    display = data->DisplaySize;
  }
  const float framebuffer_height = display.y * scale.y;
  auto px = [&](ImVec2 p) {
    // With origin 100 and scale 2, an x of 150 becomes pixel 100.
    return ImVec2((p.x - origin.x) * scale.x, (p.y - origin.y) * scale.y);
  };
  const ImVec2 lo = px(entry->min), hi = px(entry->max);
  const ImVec2 clip_lo = px(ImVec2(command->ClipRect.x, command->ClipRect.y));
  const ImVec2 clip_hi = px(ImVec2(command->ClipRect.z, command->ClipRect.w));
  // A map that is clipped away entirely returns before any GL state is saved or any offscreen work
  // is done.
  if (clip_hi.x <= clip_lo.x || clip_hi.y <= clip_lo.y) return;

  // Must be taken before prepare, which changes the bindings; the draw framebuffer noted here is
  // the one the picture goes to.
  const SavedState saved;
  entry->owner->prepare(entry->frame);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved.draw_framebuffer));
  // GL measures y from the bottom, so the lower edge is the flipped hi.y: in a framebuffer 800
  // high, 300 becomes 500. Width and height are held to at least one pixel.
  glViewport(static_cast<GLint>(std::lround(lo.x)),
             static_cast<GLint>(std::lround(framebuffer_height - hi.y)),
             static_cast<GLsizei>(std::max(1L, std::lround(hi.x - lo.x))),
             static_cast<GLsizei>(std::max(1L, std::lround(hi.y - lo.y))));
  // The viewport spans the whole map while the scissor keeps to the visible part, so a map
  // scrolled halfway out is cut off instead of squeezed.
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(clip_lo.x), static_cast<GLint>(framebuffer_height - clip_hi.y),
            static_cast<GLsizei>(clip_hi.x - clip_lo.x),
            static_cast<GLsizei>(clip_hi.y - clip_lo.y));
  entry->owner->paint();
  saved.restore();
}

}  // namespace

// A failed build stores nothing in memory, and graph3d_paint_callback then finds no entry and
// draws nothing.
Result<void> create_graph3d_pipelines(platform::ui::UiMemory& memory) {
  auto made = Graph3dPipelines::create();
  if (!made) return fail(made.error());
  memory.insert(graph3d_pipelines_id, std::shared_ptr<Graph3dPipelines>(std::move(*made)));
  graph3d_available = true;
  return {};
}

void release_undrawn_graph3d_pipelines(platform::ui::UiMemory& memory) {
  auto* pipelines = memory.get<std::shared_ptr<Graph3dPipelines>>(graph3d_pipelines_id);
  // Drops this reference but leaves the empty pointer in memory. The empty entry is what lets
  // graph3d_paint_callback build again, whereas a missing one makes it return.
  if (pipelines && *pipelines && !(*pipelines)->drawn()) pipelines->reset();
}

void graph3d_paint_callback(platform::ui::UiMemory& memory, ImDrawList* list, ImVec2 min,
                            ImVec2 max, Graph3dFrame frame) {
  auto* pipelines = memory.get<std::shared_ptr<Graph3dPipelines>>(graph3d_pipelines_id);
  if (!pipelines || !list) return;
  // The entry exists but was emptied by the release above, so the pipelines are rebuilt on the
  // first paint that needs them.
  if (!*pipelines) {
    auto made = Graph3dPipelines::create();
    if (!made) {
      platform::log::log_warn(startup_target, "3D map unavailable: {}", made.error());
      graph3d_available = false;
      // With the entry gone, later calls return at the top, so a failing build is not tried and
      // logged again at every frame.
      memory.remove(graph3d_pipelines_id);
      return;
    }
    *pipelines = std::move(*made);
  }
  Graph3dPipelines::Pending& entry = (*pipelines)->queue(min, max, std::move(frame));
  // The draw list holds a plain pointer; the entry stays owned by the pipelines until a frame is
  // queued under a later ImGui frame number.
  list->AddCallback(paint_pending, &entry);
  // Asks the ImGui backend to set up its own render state again before the draw commands that
  // follow the picture.
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace tarvelin::app
