// Every stage of the 3D map in one text. The program prepends the version
// line and one STAGE_* definition per compiled stage. Depth follows the
// camera maths' [0, 1] range; clip_depth() moves it to OpenGL's [-1, 1].

layout(std140) uniform Globals {
  mat4 view_proj;
  vec4 eye;
  vec4 right;
  vec4 up;
  vec4 light;
} g;

const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

vec4 clip_depth(vec4 p) { return vec4(p.xy, p.z * 2.0 - p.w, p.w); }

float srgb_to_linear(float c) {
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

#ifdef STAGE_VS_SPHERE
layout(location = 0) in vec4 centre_radius;
layout(location = 1) in vec4 colour;
out vec3 v_centre;
out float v_radius;
out vec4 v_colour;
out vec2 v_corner;
void vs_sphere() {
  vec2 c = corners[gl_VertexID];
  float r = centre_radius.w;
  vec3 world = centre_radius.xyz + (g.right.xyz * c.x + g.up.xyz * c.y) * r;
  gl_Position = clip_depth(g.view_proj * vec4(world, 1.0));
  v_centre = centre_radius.xyz;
  v_radius = r;
  v_colour = colour;
  v_corner = c;
}
void main() { vs_sphere(); }
#endif

#ifdef STAGE_FS_SPHERE
in vec3 v_centre;
in float v_radius;
in vec4 v_colour;
in vec2 v_corner;
layout(location = 0) out vec4 out_colour;
void fs_sphere() {
  vec3 world = v_centre + (g.right.xyz * v_corner.x + g.up.xyz * v_corner.y) * v_radius;
  vec3 origin = g.eye.xyz;
  vec3 d = normalize(world - origin);
  vec3 oc = origin - v_centre;
  float b = dot(oc, d);
  float c = dot(oc, oc) - v_radius * v_radius;
  float disc = b * b - c;
  if (disc < 0.0) discard;
  float t = -b - sqrt(disc);
  vec3 hit = origin + d * t;
  vec3 n = normalize(hit - v_centre);
  vec3 l = normalize(g.light.xyz);
  float diffuse = max(dot(n, l), 0.0);
  vec3 h = normalize(l - d);
  float specular = pow(max(dot(n, h), 0.0), 32.0) * 0.25;
  float shade = 0.38 + 0.62 * diffuse;
  out_colour = vec4(v_colour.rgb * shade + vec3(specular), v_colour.a);
  vec4 clip = g.view_proj * vec4(hit, 1.0);
  // Window depth equals the [0, 1] depth of the camera maths.
  gl_FragDepth = clip.z / clip.w;
}
void main() { fs_sphere(); }
#endif

#ifdef STAGE_VS_BOX
layout(location = 0) in vec4 centre;
layout(location = 1) in vec4 half_extent;
layout(location = 2) in vec4 colour;
out vec4 v_colour;
out vec3 v_normal;
out vec3 v_world;
const vec3 face_normal[6] = vec3[6](vec3(1.0, 0.0, 0.0), vec3(-1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0),
                                    vec3(0.0, -1.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, -1.0));
const vec3 face_u[6] = vec3[6](vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0),
                               vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 0.0));
const vec3 face_w[6] = vec3[6](vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0),
                               vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0));
void vs_box() {
  int face = gl_VertexID / 6;
  vec2 c = corners[gl_VertexID % 6];
  vec3 local = face_normal[face] + face_u[face] * c.x + face_w[face] * c.y;
  vec3 world = centre.xyz + local * half_extent.xyz;
  gl_Position = clip_depth(g.view_proj * vec4(world, 1.0));
  v_colour = colour;
  v_normal = face_normal[face];
  v_world = world;
}
void main() { vs_box(); }
#endif

#ifdef STAGE_FS_BOX
in vec4 v_colour;
in vec3 v_normal;
in vec3 v_world;
layout(location = 0) out vec4 out_colour;
void fs_box() {
  vec3 l = normalize(g.light.xyz);
  float diffuse = max(dot(v_normal, l), 0.0);
  // Light from the other side keeps the faces turned away apart.
  float fill = max(dot(v_normal, vec3(-l.x, 0.2, -l.z)), 0.0) * 0.18;
  float shade = 0.34 + 0.66 * diffuse + fill;
  out_colour = vec4(v_colour.rgb * shade, v_colour.a);
}
void main() { fs_box(); }
#endif

#ifdef STAGE_VS_LINE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 colour;
out vec4 v_colour;
void vs_line() {
  gl_Position = clip_depth(g.view_proj * vec4(pos, 1.0));
  v_colour = colour;
}
void main() { vs_line(); }
#endif

#ifdef STAGE_FS_LINE
in vec4 v_colour;
layout(location = 0) out vec4 out_colour;
void fs_line() { out_colour = v_colour; }
void main() { fs_line(); }
#endif

#ifdef STAGE_VS_BLIT
out vec2 v_uv;
const vec2 blit_corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
void vs_blit() {
  vec2 p = blit_corners[gl_VertexID];
  gl_Position = vec4(p, 0.0, 1.0);
  // The offscreen image was rendered bottom row first, as OpenGL stores it,
  // so its rows already run the way the viewport's do.
  v_uv = vec2(p.x * 0.5 + 0.5, p.y * 0.5 + 0.5);
}
void main() { vs_blit(); }
#endif

#ifdef STAGE_FS_BLIT_GAMMA
uniform sampler2D frame_tex;
in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void fs_blit_gamma() { out_colour = texture(frame_tex, v_uv); }
void main() { fs_blit_gamma(); }
#endif

#ifdef STAGE_FS_BLIT_LINEAR
uniform sampler2D frame_tex;
in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void fs_blit_linear() {
  vec4 s = texture(frame_tex, v_uv);
  out_colour = vec4(srgb_to_linear(s.r), srgb_to_linear(s.g), srgb_to_linear(s.b), s.a);
}
void main() { fs_blit_linear(); }
#endif
